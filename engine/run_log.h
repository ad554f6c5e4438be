// The run log: one block a run, appended when the run ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "engine/operator_services.h"
#include "engine/run_report.h"
#include "engine/run_summary.h"
#include "engine/setup_table.h"
#include "engine/synchronize.h"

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
// followed by an empty line. A log that cannot be written never stops a run.

/// Size past which the log is rotated to velmar.log.1.
inline constexpr std::uint64_t kRunLogLimit = std::uint64_t{1} << 20;

/// $XDG_STATE_HOME/velmar/velmar.log, else ~/.local/state/velmar/velmar.log.
std::string DefaultRunLogPath();

/// Collects one run's block and appends it when the run ends; also keeps
/// the run's tally and clock for its summary line.
class RunLog {
 public:
  /// `path` empty: the log is not written at all.
  explicit RunLog(std::string path = DefaultRunLogPath());

  /// Starts the block: the time, `program`, the two chosen entries, the
  /// mode and the options as the services show them now.
  void Begin(const SetupTable& table, OperatorServices& ops, const char* program,
             Execution execution);
  void Add(const RunEvent& event);
  /// Ends the block with the outcome and the summary line, and appends it.
  /// False when it could not be written; `err` says why.
  bool End(SyncOutcome outcome, std::string* err);

  const RunTally& tally() const { return tally_; }
  /// The summary line of what was counted, timed from Begin; a dry run's
  /// count line.
  std::string SummaryLine() const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string block_;
  RunTally tally_;
  Execution execution_ = Execution::kReal;
  std::chrono::steady_clock::time_point start_;
};

/// The one line a front end prints when the log could not be written.
std::string RunLogFailureText(const char* program, const std::string& path, const std::string& err);
