// Building a run's block for the run log and appending it.
#include "engine/run_log.h"

#include <cstdio>
#include <utility>

#include "engine/run_line.h"
#include "engine/text_format.h"
#include "platform/log_file.h"
#include "platform/time.h"

namespace {

// "%s" the program, the log's path and the system's reason.
constexpr TextPair kLogFailed = {"%s: das Protokoll %s kann nicht geschrieben werden: %s",
                                 "%s: cannot write the run log %s: %s"};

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

std::string LocalTimeNow() {
  std::int64_t utc = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  platform::CalendarTime t;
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
  if (!FindEntryByName(table, name, &index, &pattern) || index < 0) return name;
  return name + " " + std::string(table.entries[index].Path.view());
}

}  // namespace

std::string DefaultRunLogPath() { return platform::RunLogPath(); }

RunLog::RunLog(std::string path)
    : path_(std::move(path)), start_(std::chrono::steady_clock::now()) {}

void RunLog::Begin(const SetupTable& table, OperatorServices& ops, const char* program,
                   Execution execution) {
  start_ = std::chrono::steady_clock::now();
  tally_ = {};
  execution_ = execution;
  block_ = "--- " + LocalTimeNow() + " " + program + " sync";
  if (execution == Execution::kDryRun) block_ += " (dry run)";
  block_ += "\nsender: " + ChosenEntry(table, ops, kSenderList);
  block_ += "\nrecipient: " + ChosenEntry(table, ops, kRecipientList);
  block_ += "\nmode: ";
  block_ += ModeWord(ops.GetSyncMode());
  if (ops.Subdirectories()) block_ += ", subdirectories";
  if (ops.Quiet()) block_ += ", quiet";
  block_ += '\n';
}

void RunLog::Add(const RunEvent& event) {
  tally_.Count(event);
  if (path_.empty() || !IsListed(event)) return;
  block_ += FormatRunLine(event);
  block_ += '\n';
}

std::string RunLog::SummaryLine() const {
  if (execution_ == Execution::kDryRun) return tally_.PreviewLine();
  std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start_;
  return tally_.SummaryLine(taken.count());
}

bool RunLog::End(SyncOutcome outcome, std::string* err) {
  block_ += "outcome: ";
  block_ += OutcomeWord(outcome);
  block_ += '\n' + SummaryLine() + "\n\n";
  if (path_.empty()) return true;
  bool written = platform::AppendToLog(path_, block_, kRunLogLimit, err);
  block_.clear();
  return written;
}

std::string RunLogFailureText(const char* program, const std::string& path,
                              const std::string& err) {
  return FormatText(kLogFailed.Get(), program, path.c_str(), err.c_str());
}
