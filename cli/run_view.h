// What the console shows of a sync beside the engine's messages, and the
// run log it writes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/progress_line.h"
#include "engine/run_log.h"

/// How a run's output is written: plain, with the per-file lines alone on
/// standard output (--itemize), or as JSON objects (--json).
enum class OutputForm { kPlain, kItemize, kJson };

struct RunViewOptions {
  Execution execution = Execution::kReal;
  bool verbose = false;   ///< a line for each file as it is done
  bool progress = false;  ///< the progress line on standard error
  ProgressLine::Erase erase = ProgressLine::Erase::kEscape;
  OutputForm form = OutputForm::kPlain;
};

/// What the console shows of a sync beside the engine's messages: the
/// per-file lines (a preview or --verbose) or objects (--json), the
/// progress line, the closing count or summary line; and the block in the
/// run log.
class RunView {
 public:
  RunView(std::FILE* out, std::FILE* err, RunViewOptions options, std::string log_path);

  void Begin(const SetupTable& table, OperatorServices& ops);
  /// Lists `event`, counted in `tally` already, and redraws the progress.
  void Report(const RunEvent& event, const RunTally& tally);
  void ExpectFiles(unsigned count) { progress_.Expect(count); }
  /// A file whose copy a copy program has begun: on the progress line now,
  /// before the program's results reach the tally.
  void HelperProgress(const RunEvent& event) { progress_.Ahead(event); }
  void HelperRunning() { progress_.Tick(); }
  /// The work is done; the summary's time ends here.
  void EndWork() { log_.EndWork(); }
  /// Makes room on the terminal for a message or a question.
  void ClearProgress() { progress_.Clear(); }
  /// Prints the closing line of `tally` (with --json the last object, which
  /// holds `exit_status`) and appends the log block.
  void End(SyncOutcome outcome, const RunTally& tally, int exit_status);
  /// A line of velmar-cli's own on standard error, as a JSON object with --json.
  void Notice(std::string_view text);

 private:
  bool Lists() const;

  std::FILE* out_;
  std::FILE* err_;
  RunViewOptions options_;
  RunLog log_;
  ProgressLine progress_;
};
