// What the console shows of a sync beside the engine's messages, and the
// run log it writes.
#pragma once

#include <cstdio>
#include <string>

#include "cli/progress_line.h"
#include "engine/run_log.h"

struct RunViewOptions {
  Execution execution = Execution::kReal;
  bool verbose = false;   ///< a line for each file as it is done
  bool progress = false;  ///< the progress line on standard error
};

/// What the console shows of a sync beside the engine's messages: the
/// per-file lines (a preview or --verbose), the progress line, the closing
/// count or summary line; and the block in the run log.
class RunView {
 public:
  RunView(std::FILE* out, std::FILE* err, RunViewOptions options, std::string log_path);

  void Begin(const SetupTable& table, OperatorServices& ops);
  /// Lists `event`, counted in `tally` already, and redraws the progress.
  void Report(const RunEvent& event, const RunTally& tally);
  void ExpectFiles(unsigned count) { progress_.Expect(count); }
  /// The work is done; the summary's time ends here.
  void EndWork() { log_.EndWork(); }
  /// Makes room on the terminal for a message or a question.
  void ClearProgress() { progress_.Clear(); }
  /// Prints the closing line and appends the log block.
  void End(SyncOutcome outcome, const RunTally& tally);

 private:
  std::FILE* out_;
  std::FILE* err_;
  RunViewOptions options_;
  RunLog log_;
  ProgressLine progress_;
};
