// Files and bytes done, the rate and the time left, redrawn in place.
#include "cli/progress_line.h"

#include <algorithm>
#include <string>

#include "engine/amount_text.h"
#include "engine/byte_count.h"
#include "engine/catalog_record.h"
#include "engine/texts.h"
#include "platform/environment.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
// Before a second of work and a hundredth of the files, a time left would
// be a guess from the first few files (once "13:46:16 left").
constexpr double kEstimateAfterSeconds = 1.0;
constexpr unsigned kEstimateAfterShare = 100;
// A rate from the first microseconds would read "17.9 TiB/s".
constexpr double kRateAfterSeconds = 0.1;

constexpr TextPair kFiles = {"Dateien", "files"};
constexpr TextPair kLeft = {"noch", "left"};

}  // namespace

ProgressLine::ProgressLine(std::FILE* stream, bool enabled, Erase erase)
    : stream_(stream),
      enabled_(enabled),
      erase_(erase),
      start_(Clock::now()),
      // The first file draws at once: a short run shows its line too.
      drawn_(start_ - kRedrawEvery) {}

void ProgressLine::Expect(unsigned files) {
  expected_ = files;
  start_ = Clock::now();
}

void ProgressLine::Update(const RunTally& tally) {
  // A file left out was never one of the run's.
  files_ = tally.total() - tally.count(RunAction::kLeaveOut);
  bytes_ = tally.bytes_copied();
  DrawWhenDue();
}

void ProgressLine::Ahead(const RunEvent& event) {
  if (ahead_files_ == 0) {
    ahead_base_files_ = files_;
    ahead_base_bytes_ = bytes_;
  }
  ++ahead_files_;
  ahead_bytes_ += LeadingNumber(event.sender.size);
  DrawWhenDue();
}

void ProgressLine::Tick() { DrawWhenDue(); }

void ProgressLine::DrawWhenDue() {
  if (!enabled_) return;
  Clock::time_point now = Clock::now();
  if (now - drawn_ < kRedrawEvery) return;
  drawn_ = now;
  Draw();
}

void ProgressLine::Draw() {
  double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  unsigned files = std::max(files_, ahead_base_files_ + ahead_files_);
  std::uint64_t bytes = std::max(bytes_, ahead_base_bytes_ + ahead_bytes_);
  std::string line = std::to_string(files);
  if (expected_ > 0) line += "/" + std::to_string(expected_);
  line += std::string(" ") + kFiles.Get() + ", " + ByteCountText(static_cast<double>(bytes));
  if (seconds >= kRateAfterSeconds)
    line += ", " + ByteCountText(static_cast<double>(bytes) / seconds) + "/s";
  bool basis =
      seconds >= kEstimateAfterSeconds && std::uint64_t{files} * kEstimateAfterShare >= expected_;
  if (expected_ > files && files > 0 && basis) {
    double left = seconds * (expected_ - files) / files;
    // German puts "noch" first.
    line += ", " + (UseEnglish ? ClockAmount(left) + " " + kLeft.Get()
                               : std::string(kLeft.Get()) + " " + ClockAmount(left));
  }
  // Carriage return, the line, then erase what an older, longer one left.
  if (erase_ == Erase::kEscape) {
    std::fprintf(stream_, "\r%s\033[K", line.c_str());
  } else {
    std::size_t blanks = shown_length_ > line.size() ? shown_length_ - line.size() : 0;
    std::fprintf(stream_, "\r%s%s", line.c_str(), std::string(blanks, ' ').c_str());
  }
  std::fflush(stream_);
  shown_ = true;
  shown_length_ = line.size();
}

void ProgressLine::Clear() {
  if (!shown_) return;
  if (erase_ == Erase::kEscape) {
    std::fputs("\r\033[K", stream_);
  } else {
    std::fprintf(stream_, "\r%s\r", std::string(shown_length_, ' ').c_str());
  }
  std::fflush(stream_);
  shown_ = false;
  shown_length_ = 0;
}

ProgressLine::Erase EraseForTerminal() {
  std::string term;
  if (platform::GetEnvironment("TERM", &term) && term == "dumb")
    return ProgressLine::Erase::kBlanks;
  return ProgressLine::Erase::kEscape;
}
