// velmar-cli sync: one run like the window's start button, its answers
// and options from the command line, its exit status from how it ended.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run_view.h"
#include "cli/verbs.h"
#include "engine/sync_mode.h"
#include "engine/synchronize.h"
#include "engine/text_format.h"
#include "platform/log_file.h"
#include "platform/process.h"
#include "platform/run_lock.h"
#include "platform/stop_signals.h"

namespace {

constexpr TextPair kUnknownMode = {
    "unbekannter Modus für --mode: %s (datetime, filesize, copyall, delete-copyall oder mirror)",
    "unknown mode for --mode: %s (datetime, filesize, copyall, delete-copyall or mirror)"};
// The mode word of a mirror run: DateTime, then what the sender lacks removed.
constexpr char kMirrorWord[] = "mirror";
constexpr TextPair kYesAndNo = {"--yes und --no schließen sich aus",
                                "--yes and --no exclude each other"};
constexpr TextPair kFixedQuestion = {"OK oder Abbrechen? (j/n) ", "OK or Cancel? (y/n) "};
constexpr TextPair kYes = {"j", "y"};
constexpr TextPair kNo = {"n", "n"};

// "%s" the signal, "%u" the files copied, "%u" the helper programs stopped.
constexpr TextPair kStoppedBySignal = {
    "velmar-cli: durch %s abgebrochen: %u Datei(en) kopiert, keine weitere Kopie begonnen, "
    "%u Hilfsprogramm(e) angehalten\n",
    "velmar-cli: stopped by %s: %u file(s) copied, no further copy started, %u helper "
    "program(s) stopped\n"};

/// Exit status of a run whose files could not all be copied.
constexpr int kExitNotCopied = 3;
/// Exit status of a run that a guard file or another run kept from starting:
/// the same command may work later.
constexpr int kExitBusy = 4;

enum class Answers { kAsk, kAlwaysOk, kAlwaysCancel };

/// The console operator, but with every OK/Cancel question answered from
/// the command line when --yes or --no was given.
class SyncOperator : public ConsoleOperator {
 public:
  SyncOperator(std::FILE* in, std::FILE* out, Answers answers, RunView& view)
      : ConsoleOperator(in, out), out_(out), answers_(answers), view_(view) {}

  bool StopRequested() override { return platform::StopSignal() != 0; }
  // A script that goes on after us must find the copy finished, and the
  // summary must count what the copy programs did.
  bool WaitsForCopyPrograms() override { return true; }

  void Told(const RunEvent& event) override {
    if (event.action == RunAction::kFail || event.action == RunAction::kLeaveOut)
      view_.ClearProgress();
    ConsoleOperator::Told(event);
    view_.Report(event, tally());
  }
  void WorkEnded() override { view_.EndWork(); }
  // Told just before the comparison pass.
  void ExpectFiles(unsigned count) override { view_.ExpectFiles(count); }

 protected:
  int Prompt(const char* text, const char* caption, bool ok_cancel, bool owned) override {
    view_.ClearProgress();
    if (!ok_cancel) return ConsoleOperator::Prompt(text, caption, ok_cancel, owned);
    switch (answers_) {
      case Answers::kAsk:
        return ConsoleOperator::Prompt(text, caption, ok_cancel, owned);
      case Answers::kAlwaysOk:
        return Answer(text, caption, kYes, kAnswerOk);
      case Answers::kAlwaysCancel:
        return Answer(text, caption, kNo, kAnswerCancel);
    }
    return kAnswerCancel;
  }

 private:
  int Answer(const char* text, const char* caption, const TextPair& word, int answer) {
    std::fprintf(out_, "%s\n%s\n%s%s\n\n", caption, text, kFixedQuestion.Get(), word.Get());
    std::fflush(out_);
    return answer;
  }

  std::FILE* out_;
  Answers answers_;
  RunView& view_;
};

/// The exit status of a run that ended as `outcome`, after `tally`: a run
/// whose summary names a failure never ends with 0.
int ExitStatusOf(SyncOutcome outcome, const RunTally& tally) {
  if (outcome == SyncOutcome::kFinished && tally.count(RunAction::kFail) > 0) return kExitNotCopied;
  switch (outcome) {
    case SyncOutcome::kStopped:
    case SyncOutcome::kCancelled:
      return kExitFailed;
    case SyncOutcome::kBusy:
      return kExitBusy;
    case SyncOutcome::kFinished:
      return kExitOk;
    case SyncOutcome::kFailures:
      return kExitNotCopied;
    case SyncOutcome::kInterrupted:
      return kExitFailed;
  }
  return kExitFailed;
}

/// A sync as its command line asks for it.
struct SyncRequest {
  SyncMode mode = SyncMode::kDateTime;
  RunFeatures features;
  Answers answers = Answers::kAsk;
  RunViewOptions view;
  bool quiet = false;
  bool subdirectories = true;
};

/// Reads the words of a sync; else the exit status of a wrong command line
/// in `status`.
bool ParseSync(const VerbWords& words, VerbArguments* arguments, SyncRequest* request,
               int* status) {
  *status = kExitUsage;
  if (!ParseSyncWords(kSyncVerb, words, arguments)) return false;
  RunFeatures& features = request->features;
  if (arguments->Has("--mode")) {
    const std::string& word = arguments->flags.find("--mode")->second;
    features.mirror = word == kMirrorWord;
    if (!features.mirror && !ParseModeWord(word, &request->mode)) {
      *status = UsageError(FormatText(kUnknownMode.Get(), word.c_str()));
      return false;
    }
  }
  features.exclude = arguments->Values("--exclude");
  features.exclude_from = arguments->Values("--exclude-from");
  features.checksum = arguments->Has("--checksum");
  features.moves = arguments->Has("--moves");
  bool batch = arguments->Has("--batch");
  bool yes = arguments->Has("--yes") || batch;
  features.big_removals = yes;
  if (yes && arguments->Has("--no")) {
    *status = UsageError(kYesAndNo.Get());
    return false;
  }
  request->answers = yes                      ? Answers::kAlwaysOk
                     : arguments->Has("--no") ? Answers::kAlwaysCancel
                                              : Answers::kAsk;
  bool dry = arguments->Has("--dry-run") || arguments->Has("-n");
  request->view.execution = dry ? Execution::kDryRun : Execution::kReal;
  request->view.verbose = arguments->Has("--verbose") || arguments->Has("-v");
  request->view.progress = !arguments->Has("--no-progress") && platform::StandardErrorIsTerminal();
  request->quiet = arguments->Has("--quiet") || batch;
  request->subdirectories = !arguments->Has("--no-subdirs");
  return true;
}

/// Chooses the two entries by name, as in the lists, which hold no guard
/// entry; false once a message said why one cannot be.
bool SelectEntries(const SetupTable& table, SyncOperator& ops, const std::string& sender,
                   const std::string& recipient) {
  for (const std::string* name : {&sender, &recipient}) {
    if (ops.Select(name == &sender ? kSenderList : kRecipientList, *name)) continue;
    EntryPattern unused;
    FindListedEntry(table, ops, *name, nullptr, &unused);
    return false;
  }
  return true;
}

/// Tells of each background copy program that did not end well.
void ReportProgramFailures(OperatorServices& ops, const std::vector<std::string>& failures) {
  for (const std::string& failure : failures) {
    // Views into the failure's own text, which outlives the event.
    std::string_view text(failure);
    std::size_t colon = text.find(": ");
    std::string_view reason = colon == std::string_view::npos ? "" : text.substr(colon + 2);
    RunEvent event{RunAction::kFail, text.substr(0, colon), reason, {}, {}};
    event.operation = FailedOperation::kRun;
    ops.Report(event);
  }
}

int RunSync(const CliOptions& options, const VerbWords& words) {
  VerbArguments arguments;
  SyncRequest request;
  if (int status = 0; !ParseSync(words, &arguments, &request, &status)) return status;
  // Before any thread starts: each inherits the blocked stop signals.
  platform::CatchStopSignals();
  // Our deltree and xcopy32 end with us: nobody is left to wait for them.
  platform::TieStartedProgramsToThisProcess();

  RunView view(stdout, stderr, request.view, platform::RunLogPath());
  SyncOperator ops(stdin, stdout, request.answers, view);
  ops.SetMode(request.mode);
  ops.SetChecked(kSubdirectoriesBox, request.subdirectories);
  ops.SetChecked(kQuietBox, request.quiet);
  static SetupTable table;
  if (!LoadSetup(options, table, ops)) return kExitFailed;
  if (!SelectEntries(table, ops, arguments.positional[0], arguments.positional[1]))
    return kExitFailed;

  SystemProgramRunner runner;
  platform::RunLock lock;
  view.Begin(table, ops);
  SyncOutcome outcome =
      Synchronize(table, ops, runner, lock, request.view.execution, request.features);
  // A script that goes on after us must find the copy finished; no other run
  // may start on the recipient before it is.
  std::vector<std::string> program_failures;
  int failed_programs = platform::WaitForStartedPrograms(&program_failures);
  lock.Release();
  ReportProgramFailures(ops, program_failures);
  ops.left_out().Finish();
  view.End(outcome, ops.tally());
  if (int signal = platform::StopSignal(); signal != 0) {
    // A preview's creations are only planned.
    unsigned copied = request.view.execution == Execution::kReal ? ops.tally().copied() : 0;
    std::fprintf(stderr, kStoppedBySignal.Get(), platform::StopSignalName(signal), copied,
                 platform::StoppedPrograms());
    return 128 + signal;
  }
  int status = ExitStatusOf(outcome, ops.tally());
  if (status == kExitOk && failed_programs > 0) return kExitNotCopied;
  return status;
}

}  // namespace

bool ParseSyncWords(const Verb& verb, const VerbWords& words, VerbArguments* out) {
  return ParseVerbWords(verb, words,
                        {{"--mode", true},
                         {"--no-subdirs"},
                         {"--quiet"},
                         {"--yes"},
                         {"--no"},
                         {"--batch"},
                         {"--dry-run"},
                         {"-n"},
                         {"--verbose"},
                         {"-v"},
                         {"--no-progress"},
                         {"--exclude", true},
                         {"--exclude-from", true},
                         {"--checksum"},
                         {"--moves"}},
                        2, 2, out);
}

const Verb kSyncVerb = {
    "sync",
    "SENDER RECIPIENT [--mode MODE] [--no-subdirs] [--quiet] [--yes|--no]\n"
    "           [--batch] [--dry-run] [--verbose] [--no-progress]\n"
    "           [--exclude PATTERN]... [--exclude-from FILE]... [--checksum] [--moves]",
    {"Gleicht den Eintrag RECIPIENT mit dem Eintrag SENDER ab, wie der Start-Knopf\n"
     "des Fensters; wartet, bis die Kopierprogramme fertig sind.\n"
     "  --mode MODE    datetime (Vorgabe), filesize, copyall, delete-copyall oder\n"
     "                 mirror: wie datetime, danach wird entfernt, was der Absender\n"
     "                 nicht hat (eine Frage; mehr als die Hälfte nur mit --yes)\n"
     "  --no-subdirs   ohne Unterverzeichnisse\n"
     "  --quiet        kopiert und erzeugt ohne Rückfrage je Datei; fragt nur noch,\n"
     "                 bevor alles in einen Empfänger ohne Dateien kopiert wird und\n"
     "                 bevor --mode delete-copyall den Empfänger leert\n"
     "  --yes, --no    beantwortet jede OK/Abbrechen-Frage mit OK bzw. Abbrechen\n"
     "  --batch        --quiet --yes: läuft ohne jede Frage\n"
     "  -n, --dry-run  zeigt nur, was der Abgleich täte: eine Zeile je Datei,\n"
     "                 dann die Zahlen; schreibt nichts in den Empfänger\n"
     "  -v, --verbose  eine Zeile je Datei, sobald sie erledigt ist\n"
     "  --no-progress  kein Fortschritt auf dem Terminal (Standardfehlerausgabe)\n"
     "  --exclude PATTERN  lässt aus, was PATTERN trifft (Zeilen wie in .velmarignore)\n"
     "  --exclude-from FILE  die Muster der Datei FILE, wie .velmarignore\n"
     "  --checksum     kopiert auch Paare gleicher Zeit, deren Bytes verschieden sind\n"
     "  --moves        eine fehlende Datei, die der Empfänger unter einem Pfad hat,\n"
     "                 den der Absender nicht hat (gleiche Größe, Zeit und Bytes),\n"
     "                 wird dorthin verschoben (mirror) oder von dort kopiert\n"
     "Jeder Lauf endet mit einer Zusammenfassung und schreibt einen Block in\n"
     "$XDG_STATE_HOME/velmar/velmar.log (~/.local/state/velmar/velmar.log).\n"
     "Rückgabewert: 0 fertig ohne Fehler; 1 eine Prüfung hielt an oder Abbrechen;\n"
     "3 Dateien konnten nicht kopiert werden; 4 belegt: eine Wächter-Datei besteht\n"
     "oder ein anderer Abgleich läuft, später noch einmal versuchen; 2 falscher\n"
     "Aufruf; 128 + N das Signal N (SIGINT, SIGTERM, SIGHUP) hielt den Lauf an.",
     "Brings entry RECIPIENT up to date from entry SENDER, like the window's start\n"
     "button; waits until the copy programs have finished.\n"
     "  --mode MODE    datetime (default), filesize, copyall, delete-copyall or\n"
     "                 mirror: as datetime, then what the sender does not have is\n"
     "                 removed (one question; more than half only with --yes)\n"
     "  --no-subdirs   without subdirectories\n"
     "  --quiet        copies and creates without asking for each file; asks only\n"
     "                 before copying everything into a recipient without files and\n"
     "                 before --mode delete-copyall empties the recipient\n"
     "  --yes, --no    answers every OK/Cancel question with OK or Cancel\n"
     "  --batch        --quiet --yes: runs without any question\n"
     "  -n, --dry-run  only shows what the run would do: one line a file, then\n"
     "                 the counts; writes nothing into the recipient\n"
     "  -v, --verbose  one line a file as it is done\n"
     "  --no-progress  no progress on the terminal (standard error)\n"
     "  --exclude PATTERN  leaves out what PATTERN matches (lines as in .velmarignore)\n"
     "  --exclude-from FILE  the patterns of FILE, as in .velmarignore\n"
     "  --checksum     also copies pairs of equal times whose bytes differ\n"
     "  --moves        a missing file that the recipient holds at a path the sender\n"
     "                 lacks (same size, time and bytes) is moved there (mirror) or\n"
     "                 copied from there, not from the sender\n"
     "Every run ends with a summary line and appends a block to\n"
     "$XDG_STATE_HOME/velmar/velmar.log (~/.local/state/velmar/velmar.log).\n"
     "Exit status: 0 finished, nothing failed; 1 a check stopped it, or Cancel;\n"
     "3 files could not be copied; 4 busy: a guard file exists or another run is\n"
     "going on, try again later; 2 wrong command line; 128 + N signal N (SIGINT,\n"
     "SIGTERM, SIGHUP) stopped the run."},
    RunSync,
};
