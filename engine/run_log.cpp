// Building a run's block for the run log and appending it.
#include "engine/run_log.h"

#include <cstdio>
#include <utility>

#include "engine/byte_count.h"
#include "engine/escaped_text.h"
#include "engine/run_line.h"
#include "engine/run_summary.h"
#include "engine/text_format.h"
#include "platform/time.h"

namespace {

// A batch of lines waits at most this long before it is written.
constexpr std::chrono::seconds kBatchAge{1};

// "%s" the program, the log's path and the system's reason.
constexpr TextPair kLogFailed = {"%s: das Protokoll %s kann nicht geschrieben werden: %s",
                                 "%s: cannot write the run log %s: %s"};

std::string LocalTimeNow() {
  std::int64_t utc = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  platform::CalendarTime t;
  // The UTC offset is asked for at each call, so a change of the clock between two runs shows in
  // the later head.
  if (!platform::ToCalendar(utc, platform::CurrentUtcOffset(), &t)) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// "Name Path" of the entry chosen in `list`; "-" when none is.
std::string ChosenEntry(const SetupTable& table, OperatorServices& ops, ControlId list) {
  int position = ops.GetSelIndex(list);
  if (position < 0) return "-";
  std::string name = ops.GetString(list, position);
  int index = -1;
  EntryPattern pattern;
  // A name that the table does not resolve to an entry is logged alone, without a path.
  if (!FindEntryByName(table, name, &index, &pattern) || index < 0) return name;
  return name + " " + EscapeText(table.entries[index].Path.view());
}

}  // namespace

std::string_view OutcomeWord(SyncOutcome outcome) {
  switch (outcome) {
    case SyncOutcome::kStopped:
      return "stopped by a check";
    case SyncOutcome::kBusy:
      return "busy: a guard file or another run";
    case SyncOutcome::kCancelled:
      return "cancelled";
    case SyncOutcome::kFinished:
      return "finished";
    case SyncOutcome::kFailures:
      return "finished with failures";
    case SyncOutcome::kInterrupted:
      return "interrupted";
  }
  return "?";
}

std::string DefaultRunLogPath() { return platform::RunLogPath(); }

// The clock starts here too, so that seconds() has a start even before Begin sets it again.
RunLog::RunLog(std::string path, std::uint64_t limit)
    : path_(std::move(path)), limit_(limit), start_(std::chrono::steady_clock::now()) {}

bool RunLog::Begin(const SetupTable& table, OperatorServices& ops, const char* program,
                   Execution execution, std::string* err) {
  start_ = std::chrono::steady_clock::now();
  // The age of the first batch counts from the start of the run, until Write sets the time anew.
  written_ = start_;
  work_end_.reset();
  execution_ = execution;
  // Kept apart from the block because Write needs the same text for its "continued" line long
  // after the head has gone out.
  head_ = LocalTimeNow() + " " + program + " sync";
  if (execution == Execution::kDryRun) head_ += " (dry run)";
  block_ = "--- " + head_;
  block_ += "\nsender: " + ChosenEntry(table, ops, kSenderList);
  block_ += "\nrecipient: " + ChosenEntry(table, ops, kRecipientList);
  block_ += "\nmode: ";
  block_ += ModeWord(ops.GetSyncMode());
  if (ops.Subdirectories()) block_ += ", subdirectories";
  if (ops.Quiet()) block_ += ", quiet";
  block_ += '\n';
  // Without a path the file stays closed, and Add and End test the path themselves, so nothing
  // reaches the disk.
  if (path_.empty()) return true;
  // From here on, success is read from `error_` alone, which both Open and the Append inside Write
  // are given to fill.
  if (!file_.Open(path_, limit_, &error_)) {
    block_.clear();
  } else {
    Write();
  }
  if (error_.empty()) return true;
  // `told_` is set only if the caller could receive the text. Otherwise it stays false, and End
  // reports the failure.
  if (err) {
    *err = error_;
    told_ = true;
  }
  return false;
}

void RunLog::Write() {
  // After the first error each later batch is dropped rather than tried again, so the block does
  // not grow in memory while the run goes on.
  if (block_.empty() || !file_.is_open() || !error_.empty()) {
    block_.clear();
    return;
  }
  file_.Append(block_, "--- continued: " + head_ + "\n", &error_);
  block_.clear();
  written_ = std::chrono::steady_clock::now();
}

void RunLog::Add(const RunEvent& event) {
  if (path_.empty() || !IsListed(event) || !file_.is_open()) return;
  block_ += FormatRunLine(event);
  block_ += '\n';
  constexpr std::size_t kBatchSize = 1 << 16;
  // Writes at 65536 bytes, or when a second has passed since the last write. No timer runs here:
  // the age is looked at only when a listed event arrives, so lines added just before a pause wait
  // for the next one or for End.
  if (block_.size() >= kBatchSize || std::chrono::steady_clock::now() - written_ >= kBatchAge)
    Write();
}

void RunLog::EndWork() {
  // Only the first call after Begin stops the clock; later ones leave the time as it is.
  if (!work_end_) work_end_ = std::chrono::steady_clock::now();
}

double RunLog::seconds() const {
  std::chrono::duration<double> taken =
      work_end_.value_or(std::chrono::steady_clock::now()) - start_;
  return taken.count();
}

std::string RunLog::SummaryLine(const RunTally& tally) const {
  if (execution_ == Execution::kDryRun) return PreviewLine(tally);
  double taken = seconds();
  // The leading :: is needed, since the member of the same name hides the function from
  // run_summary.h.
  std::string line = ::SummaryLine(tally, taken);
  std::uint64_t bytes = tally.bytes_copied();
  // The size and rate go in before the closing full stop, so a line that does not end in one is
  // returned unchanged.
  if (bytes == 0 || line.empty() || line.back() != '.') return line;
  // "... in 10.2 s, 597.8 MiB, 58.5 MiB/s.": what the progress line showed last.
  line.pop_back();
  line += ", " + ByteCountText(static_cast<double>(bytes));
  // Below 0.05 s the time itself prints as "0.0", and a rate would be meaningless or a division by
  // zero. 10485760 bytes in 2.0 s give a rate of 5242880 bytes a second; in 0.02 s only the size
  // is added.
  if (taken >= 0.05) line += ", " + ByteCountText(static_cast<double>(bytes) / taken) + "/s";
  return line + ".";
}

bool RunLog::End(SyncOutcome outcome, const RunTally& tally, std::string* err) {
  // Added to whatever lines still wait, so that the last batch and the closing lines go out in one
  // write.
  block_ += "outcome: ";
  block_ += OutcomeWord(outcome);
  block_ += '\n' + SummaryLine(tally) + "\n\n";
  if (path_.empty()) return true;
  Write();
  // A failure is reported once in a run: if Begin has already passed it on, End returns true
  // although the log is incomplete.
  if (error_.empty() || told_) return true;
  told_ = true;
  if (err) *err = error_;
  return false;
}

std::string RunLogFailureText(const char* program, const std::string& path,
                              const std::string& err) {
  return FormatText(kLogFailed.Get(), program, path.c_str(), err.c_str());
}
