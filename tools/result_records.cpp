// The records buffered and written to the result descriptor.
#include "tools/result_records.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "engine/escaped_text.h"
#include "engine/run_line.h"
#include "engine/texts.h"

namespace tools {
namespace {

constexpr std::size_t kFlushSize = 1 << 16;
// The program that waits for us shows its progress from the records: they
// are written at least this often while they come.
constexpr auto kFlushEvery = std::chrono::milliseconds(100);

}  // namespace

ResultRecords& ResultRecords::Get() {
  static ResultRecords records;
  return records;
}

ResultRecords::ResultRecords() {
  const char* named = std::getenv("VELMAR_RESULT_FD");
  if (!named || !*named) return;
  char* end = nullptr;
  long fd = std::strtol(named, &end, 10);
  if (*end != '\0' || fd < 0 || fd > 1 << 20) return;
  fd_ = static_cast<int>(fd);
  // The reasons read as the program that started us writes its own.
  SelectLanguage();
  // A reader that is gone must not end the copy in the middle.
  signal(SIGPIPE, SIG_IGN);
}

ResultRecords::~ResultRecords() { Flush(); }

void ResultRecords::Add(RunAction action, std::string_view relative, std::string_view reason) {
  if (fd_ < 0) return;
  RunEvent event{action, relative, reason, {}, {}};
  buffer_ += FormatRunLine(event);
  buffer_ += '\n';
  Buffered();
}

void ResultRecords::Staged(std::string_view relative) {
  if (fd_ < 0) return;
  buffer_ += kStagedRecord;
  buffer_ += '\t';
  buffer_ += EscapeText(relative);
  buffer_ += '\n';
  Buffered();
}

void ResultRecords::Buffered() {
  auto now = std::chrono::steady_clock::now();
  if (buffer_.size() < kFlushSize && now - flushed_ < kFlushEvery) return;
  Flush();
  flushed_ = now;
}

void ResultRecords::Flush() {
  std::size_t done = 0;
  while (fd_ >= 0 && done < buffer_.size()) {
    ssize_t written = write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      fd_ = -1;
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  buffer_.clear();
}

}  // namespace tools
