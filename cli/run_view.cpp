// The console's view of a run: per-file lines, progress, closing line, log.
#include "cli/run_view.h"

#include <utility>

#include "engine/run_line.h"

namespace {

constexpr char kProgram[] = "velmar-cli";

}  // namespace

RunView::RunView(std::FILE* out, std::FILE* err, RunViewOptions options, std::string log_path)
    : out_(out),
      err_(err),
      options_(options),
      log_(std::move(log_path)),
      progress_(err, options.progress) {}

void RunView::Begin(const SetupTable& table, OperatorServices& ops) {
  std::string err;
  if (!log_.Begin(table, ops, kProgram, options_.execution, &err))
    std::fprintf(err_, "%s\n", RunLogFailureText(kProgram, log_.path(), err).c_str());
}

void RunView::Report(const RunEvent& event, const RunTally& tally) {
  log_.Add(event);
  if ((options_.verbose || options_.execution == Execution::kDryRun) && IsListed(event)) {
    progress_.Clear();
    std::fprintf(out_, "%s\n", FormatRunLine(event).c_str());
  }
  progress_.Update(tally);
}

void RunView::End(SyncOutcome outcome, const RunTally& tally) {
  progress_.Clear();
  std::fprintf(out_, "%s\n", log_.SummaryLine(tally).c_str());
  std::fflush(out_);
  std::string err;
  if (!log_.End(outcome, tally, &err))
    std::fprintf(err_, "%s\n", RunLogFailureText(kProgram, log_.path(), err).c_str());
}
