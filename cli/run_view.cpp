// The console's view of a run: per-file lines, progress, closing line, log.
#include "cli/run_view.h"

#include <utility>

#include "cli/json_view.h"
#include "engine/run_line.h"

namespace {

constexpr char kProgram[] = "velmar-cli";

}  // namespace

// JSON output turns the progress line off even when it was asked for, since standard error then
// carries objects, one a line.
RunView::RunView(std::FILE* out, std::FILE* err, RunViewOptions options, std::string log_path)
    : out_(out),
      err_(err),
      options_(options),
      log_(std::move(log_path)),
      progress_(err, options.progress && options.form != OutputForm::kJson, options.erase) {}

void RunView::Begin(const SetupTable& table, OperatorServices& ops) {
  std::string err;
  // A log that cannot be begun costs only a notice; the run goes on.
  if (!log_.Begin(table, ops, kProgram, options_.execution, &err))
    Notice(RunLogFailureText(kProgram, log_.path(), err));
}

bool RunView::Lists() const {
  return options_.verbose || options_.execution == Execution::kDryRun ||
         options_.form == OutputForm::kItemize;
}

// The log gets every event, whatever the console shows. JSON does not ask Lists(), so its objects
// appear without --verbose too.
void RunView::Report(const RunEvent& event, const RunTally& tally) {
  log_.Add(event);
  if (options_.form == OutputForm::kJson) {
    if (std::string line = JsonEventLine(event); !line.empty()) {
      std::fprintf(out_, "%s\n", line.c_str());
      // Flushed for each object, so that a script reading a pipe sees it at once.
      std::fflush(out_);
    }
  } else if (Lists() && IsListed(event)) {
    // The progress line may stand on the same terminal, and the file's line would be written into
    // it.
    progress_.Clear();
    std::fprintf(out_, "%s\n", FormatRunLine(event).c_str());
  }
  progress_.Update(tally);
}

void RunView::End(SyncOutcome outcome, const RunTally& tally, int exit_status) {
  progress_.Clear();
  if (options_.form == OutputForm::kJson) {
    JsonSummary summary{tally, options_.execution, OutcomeWord(outcome), log_.seconds(),
                        exit_status};
    std::fprintf(out_, "%s\n", JsonSummaryLine(summary).c_str());
  } else {
    // With --itemize standard output holds the per-file lines alone.
    std::FILE* stream = options_.form == OutputForm::kItemize ? err_ : out_;
    // The count is printed before the log block is written, so a failure to write the block is
    // told after it and leaves `exit_status` as it was.
    std::fprintf(stream, "%s\n", log_.SummaryLine(tally).c_str());
    std::fflush(stream);
  }
  std::fflush(out_);
  std::string err;
  if (!log_.End(outcome, tally, &err)) Notice(RunLogFailureText(kProgram, log_.path(), err));
}

void RunView::Notice(std::string_view text) {
  progress_.Clear();
  if (options_.form == OutputForm::kJson) {
    std::fprintf(err_, "%s\n", JsonNoticeLine(text).c_str());
  } else {
    // A string_view need not end in a zero byte, so the length is passed as the precision.
    std::fprintf(err_, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
  std::fflush(err_);
}
