// The records buffered and written to the result descriptor.
#include "tools/result_records.h"

#include <chrono>

#include "engine/escaped_text.h"
#include "engine/run_line.h"
#include "engine/texts.h"
#include "platform/process.h"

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
  // A reader that is gone must not end the copy in the middle: the pipe's
  // writes fail instead.
  fd_ = platform::TakeResultPipe();
  if (fd_ < 0) return;
  // The reasons read as the program that started us writes its own.
  SelectLanguage();
}

ResultRecords::~ResultRecords() { Flush(); }

void ResultRecords::Add(RunAction action, std::string_view relative, std::string_view reason,
                        const RecordedSource* source) {
  if (fd_ < 0) return;
  RunEvent event{action, relative, reason, {}, {}};
  buffer_ += FormatRunLine(event);
  if (source) {
    buffer_ += '\t';
    buffer_ += FormatRecordedSource(*source);
  }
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
  if (fd_ >= 0 && !buffer_.empty() && !platform::WriteAll(fd_, buffer_)) fd_ = -1;
  buffer_.clear();
}

}  // namespace tools
