// The run log: one block a run, written as the run goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/operator_services.h"
#include "engine/run_report.h"
#include "engine/run_tally.h"
#include "engine/setup_table.h"
#include "engine/sync_outcome.h"
#include "platform/log_file.h"

// The run log: every run, from the window or the console, appends one block
//
//   --- 2026-12-24 03:10:00 velmar-cli sync
//   sender: Work /home/me/Work
//   recipient: Stick /media/stick
//   mode: datetime, subdirectories, quiet
//   create<TAB>notes.txt<TAB>12.03.2024 10:15:00 24<TAB>-
//   ...                                  (one line a file, as run_line.h)
//   outcome: finished
//   Summary: 1 created, 0 overwritten, 0 kept, 0 declined, 0 failed in 0.1 s.
//
// followed by an empty line. The head is written when the run starts, the
// lines as they happen, a batch at least each second, so that a run that is
// killed leaves what it did. Where another run's batch came between two of
// ours, or the log was rotated, ours goes on after a line
//
//   --- continued: 2026-12-24 03:10:00 velmar-cli sync
//
// A log that cannot be written never stops a run. A run that begins when
// the log holds kRunLogLimit or more first moves it to velmar.log.1 (the
// older ones one place on, twenty kept): rotated by run, so that each older
// log holds whole runs and the last twenty runs are always kept, however
// many files each listed.

inline constexpr std::uint64_t kRunLogLimit = std::uint64_t{1} << 20;

/// $XDG_STATE_HOME/velmar/velmar.log, else ~/.local/state/velmar/velmar.log.
std::string DefaultRunLogPath();

/// Writes one run's block as the run goes on; also keeps the run's clock
/// for its summary line, whose counts come from the run's tally.
class RunLog {
 public:
  /// `path` empty: the log is not written at all.
  explicit RunLog(std::string path = DefaultRunLogPath(), std::uint64_t limit = kRunLogLimit);

  /// Opens the log and writes the block's head: the time, `program`, the
  /// two chosen entries, the mode and the options as the services show them
  /// now. False when the log cannot be opened or written: `err` says why
  /// (the run goes on without the log, and End does not say it again);
  /// without `err`, End says it.
  bool Begin(const SetupTable& table, OperatorServices& ops, const char* program,
             Execution execution, std::string* err = nullptr);
  /// Lists the event in the block; a batch is written once it is large or a
  /// second old.
  void Add(const RunEvent& event);
  /// Stops the clock of the summary line: the work is done, and what
  /// follows (a closing message the operator reads) is no part of it.
  void EndWork();
  /// Ends the block with the outcome and the summary line, and writes what
  /// is left. False when the log could not be written and nobody was told
  /// yet; `err` says why.
  bool End(SyncOutcome outcome, const RunTally& tally, std::string* err);

  /// From Begin to EndWork, or to now.
  double seconds() const;
  /// The summary line of `tally`, timed as seconds(), with the bytes copied
  /// and their rate where any were; a dry run's count line.
  std::string SummaryLine(const RunTally& tally) const;
  /// The seconds from Begin to EndWork (or to now).
  double WorkSeconds() const;
  const std::string& path() const { return path_; }

 private:
  void Write();

  std::string path_;
  std::uint64_t limit_;
  platform::RunLogFile file_;
  std::string head_;
  std::string block_;
  /// Why the log could not be written; `told_` once a front end said so.
  std::string error_;
  bool told_ = false;
  Execution execution_ = Execution::kReal;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point written_;
  std::optional<std::chrono::steady_clock::time_point> work_end_;
};

/// "finished", "cancelled" and so on, as the block's outcome line says.
std::string_view OutcomeWord(SyncOutcome outcome);

/// The one line a front end prints when the log could not be written.
std::string RunLogFailureText(const char* program, const std::string& path, const std::string& err);
