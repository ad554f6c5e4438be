// Files and bytes done, the rate and the time left, redrawn in place.
#include "cli/progress_line.h"

#include <string>

#include "engine/amount_text.h"
#include "engine/texts.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

constexpr TextPair kFiles = {"Dateien", "files"};
constexpr TextPair kLeft = {"noch", "left"};

}  // namespace

ProgressLine::ProgressLine(std::FILE* stream, bool enabled)
    : stream_(stream),
      enabled_(enabled),
      start_(Clock::now()),
      // The first file draws at once: a short run shows its line too.
      drawn_(start_ - kRedrawEvery) {}

void ProgressLine::Update(const RunTally& tally) {
  // A file left out was never one of the run's.
  files_ = tally.total() - tally.count(RunAction::kLeaveOut);
  bytes_ = tally.bytes_copied();
  if (!enabled_) return;
  Clock::time_point now = Clock::now();
  if (now - drawn_ < kRedrawEvery) return;
  drawn_ = now;
  Draw();
}

void ProgressLine::Draw() {
  double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  std::string line = std::to_string(files_);
  if (expected_ > 0) line += "/" + std::to_string(expected_);
  line += std::string(" ") + kFiles.Get() + ", " + ByteAmount(static_cast<double>(bytes_));
  if (seconds > 0) line += ", " + ByteAmount(static_cast<double>(bytes_) / seconds) + "/s";
  if (expected_ > files_ && files_ > 0) {
    double left = seconds * (expected_ - files_) / files_;
    // German puts "noch" first.
    line += ", " + (UseEnglish ? ClockAmount(left) + " " + kLeft.Get()
                               : std::string(kLeft.Get()) + " " + ClockAmount(left));
  }
  // Carriage return, the line, then erase what an older, longer one left.
  std::fprintf(stream_, "\r%s\033[K", line.c_str());
  std::fflush(stream_);
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stream_);
  std::fflush(stream_);
  shown_ = false;
}
