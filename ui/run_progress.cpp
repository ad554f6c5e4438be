// The window's count of a run's planned work, and its gauge and status texts.
#include "ui/run_progress.h"

#include <algorithm>

#include "engine/amount_text.h"
#include "engine/byte_count.h"
#include "engine/catalog_record.h"
#include "engine/text_format.h"
#include "engine/texts.h"

namespace {

// "%u" files done, "%u" of how many, "%s" bytes done, "%s" of how many.
constexpr TextPair kDoneOfTotal = {"%u von %u Dateien, %s von %s", "%u of %u files, %s of %s"};
constexpr TextPair kTimeLeft = {"noch %s", "%s left"};

// An estimate of the time left needs this much of the work behind it.
constexpr double kEstimateSeconds = 1.0;
constexpr double kEstimateShare = 0.01;

// Whether a reported event stands for one of the comparison's planned files:
// each is copied, declined, kept by its rule or failed.
bool IsPlannedFile(const RunEvent& event) {
  switch (event.action) {
    case RunAction::kCreate:
    case RunAction::kOverwrite:
    case RunAction::kDecline:
    case RunAction::kMove:
    case RunAction::kRecipientCopy:
      return true;
    case RunAction::kKeep:
      return event.reason != kUnchangedReason;
    case RunAction::kFail:
      return event.operation == FailedOperation::kCopy;
    case RunAction::kDelete:
    case RunAction::kLeaveOut:
    case RunAction::kVersion:
      return false;
  }
  return false;
}

double Share(const ProgressView& view) {
  if (view.bytes_total > 0)
    return static_cast<double>(view.bytes_done) / static_cast<double>(view.bytes_total);
  if (view.files_total > 0)
    return static_cast<double>(view.files_done) / static_cast<double>(view.files_total);
  return 1.0;
}

}  // namespace

int GaugePosition(const ProgressView& view) {
  if (!view.planned) return 0;
  if (view.files_done >= view.files_total) return 100;
  return std::min(99, static_cast<int>(Share(view) * 100));
}

std::string StatusText(const ProgressView& view) {
  if (!view.planned) return {};
  std::string text = FormatText(kDoneOfTotal.Get(), view.files_done, view.files_total,
                                ByteCountText(static_cast<double>(view.bytes_done)).c_str(),
                                ByteCountText(static_cast<double>(view.bytes_total)).c_str());
  if (view.seconds > 0)
    text += ", " + ByteCountText(static_cast<double>(view.bytes_done) / view.seconds) + "/s";
  double share = Share(view);
  if (view.files_done < view.files_total && view.seconds >= kEstimateSeconds &&
      share >= kEstimateShare) {
    double left = view.seconds * (1 - share) / share;
    text += ", " + FormatText(kTimeLeft.Get(), ClockAmount(left).c_str());
  }
  if (!view.current.empty()) text += " – " + view.current;
  return text;
}

void RunProgress::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  view_ = {};
  by_records_ = false;
  ended_ = false;
}

void RunProgress::Plan(unsigned files, std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  view_ = {};
  view_.planned = true;
  view_.files_total = files;
  view_.bytes_total = bytes;
  by_records_ = false;
  ended_ = false;
  start_ = Clock::now();
}

void RunProgress::Told(const RunEvent& event) {
  if (!IsPlannedFile(event)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!view_.planned || by_records_) return;
  Count(event.path, LeadingNumber(event.sender.size));
}

void RunProgress::HelperHandled(std::string_view relative, std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!view_.planned) return;
  by_records_ = true;
  Count(relative, bytes);
}

void RunProgress::HelperBegun(std::string_view relative) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (view_.planned) view_.current = relative;
}

// A file beyond the plan (a failure of a mirror's removals after the pass)
// is no planned work.
void RunProgress::Count(std::string_view path, std::uint64_t bytes) {
  if (view_.files_done >= view_.files_total) return;
  ++view_.files_done;
  view_.bytes_done = std::min(view_.bytes_total, view_.bytes_done + bytes);
  // A copy program names the file it copies as it begins it.
  if (!by_records_) view_.current = path;
}

void RunProgress::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ended_) return;
  ended_ = true;
  end_ = Clock::now();
}

ProgressView RunProgress::View() const {
  std::lock_guard<std::mutex> lock(mutex_);
  ProgressView view = view_;
  if (view.planned)
    view.seconds = std::chrono::duration<double>((ended_ ? end_ : Clock::now()) - start_).count();
  return view;
}
