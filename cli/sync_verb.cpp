// velmar-cli sync: one run like the window's start button, its answers
// and options from the command line, its exit status from how it ended.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/path_entries.h"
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

// "%s" is the word as it was typed. The modes in parentheses are fixed text, so a new mode has to
// be added here by hand, in both languages.
constexpr TextPair kUnknownMode = {
    "unbekannter Modus für --mode: %s (datetime, filesize, copyall, delete-copyall oder mirror)",
    "unknown mode for --mode: %s (datetime, filesize, copyall, delete-copyall or mirror)"};
// The mode word of a mirror run: DateTime, then what the sender lacks removed.
constexpr char kMirrorWord[] = "mirror";
// Shown for --batch with --no as well, since ParseSync counts --batch as --yes.
constexpr TextPair kYesAndNo = {"--yes und --no schließen sich aus",
                                "--yes and --no exclude each other"};
constexpr TextPair kLogAndNoLog = {"--log-file und --no-log schließen sich aus",
                                   "--log-file and --no-log exclude each other"};
constexpr TextPair kJsonAndItemize = {"--json und --itemize schließen sich aus",
                                      "--json and --itemize exclude each other"};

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

constexpr TextPair kBadRate = {
    "ungültige Rate für --bwlimit: %s (KiB je Sekunde, oder mit K, M, G)",
    "invalid rate for --bwlimit: %s (KiB a second, or with K, M, G)"};

/// --bwlimit RATE as rsync reads it: KiB a second, or a number with K, M or
/// G (1024-based); bytes a second in `bytes`.
bool ParseRate(const std::string& text, std::uint64_t* bytes) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > (std::uint64_t{1} << 40)) return false;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  // A rate has to begin with a digit, so an empty text, "M" and "-5" are all refused here.
  if (i == 0) return false;
  // A number without a letter counts KiB: "500" becomes 500 * 1024 = 512000 bytes a second.
  std::uint64_t unit = 1024;
  if (i < text.size()) {
    // Setting bit 0x20 turns an ASCII capital into its small letter, so 'M' (0x4D) and 'm' (0x6D)
    // take the same case. A point falls to the default, which refuses "1.5M".
    switch (text[i] | 0x20) {
      case 'k':
        unit = 1024;
        break;
      case 'm':
        unit = 1024 * 1024;
        break;
      case 'g':
        unit = 1024 * 1024 * 1024;
        break;
      default:
        return false;
    }
    // The unit is one letter and nothing may follow it: "2M" passes, "2MB" does not.
    if (i + 1 != text.size()) return false;
  }
  *bytes = value * unit;
  // For "2M" the result is 2 * 1048576 = 2097152. `bytes` is written only on this path; after a
  // refusal it keeps its old value.
  return true;
}

// How OK/Cancel questions are settled: kAsk reads standard input, the other two give a fixed
// answer. Message boxes without a choice are not affected.
enum class Answers { kAsk, kAlwaysOk, kAlwaysCancel };

/// The console operator, but with every OK/Cancel question answered from
/// the command line when --yes or --no was given.
class SyncOperator : public ConsoleOperator {
 public:
  // Keeps a reference to the view, so the view has to be created before the operator and outlive
  // it, as in RunSync.
  SyncOperator(std::FILE* in, std::FILE* out, Answers answers, RunView& view)
      : ConsoleOperator(in, out), answers_(answers), view_(view) {}

  // Answers from the signal that platform::CatchStopSignals has recorded; zero means that none has
  // come.
  bool StopRequested() override { return platform::StopSignal() != 0; }
  // A script that goes on after us must find the copy finished, and the
  // summary must count what the copy programs did.
  bool WaitsForCopyPrograms() override { return true; }

  // The base class goes first, because the view expects a tally that already counts the event. The
  // progress line is cleared beforehand only for failures and left-out entries, for which the base
  // class may print a line of its own; for the rest the view clears it when it has something to
  // list.
  void Told(const RunEvent& event) override {
    if (event.action == RunAction::kFail || event.action == RunAction::kLeaveOut)
      view_.ClearProgress();
    ConsoleOperator::Told(event);
    view_.Report(event, tally());
  }
  // From here to ExpectFiles the calls are handed straight to the view. The end of the work is
  // marked apart from RunView::End, so that the time in the summary does not include what RunSync
  // still does after the engine returns.
  void WorkEnded() override { view_.EndWork(); }
  void HelperProgress(const RunEvent& event) override { view_.HelperProgress(event); }
  void HelperRunning(std::string_view) override { view_.HelperRunning(); }
  // Told just before the comparison pass.
  void ExpectFiles(unsigned count) override { view_.ExpectFiles(count); }

 protected:
  // Every message and question passes through here, which makes it the one place to take the
  // progress line off first. A plain message goes to the base class whatever `answers_` says,
  // since there is no choice to make for it. A question with a fixed answer is still shown,
  // together with that answer, so the output tells what was agreed to.
  int Prompt(const char* text, const char* caption, bool ok_cancel, bool owned) override {
    view_.ClearProgress();
    if (!ok_cancel) return ConsoleOperator::Prompt(text, caption, ok_cancel, owned);
    switch (answers_) {
      case Answers::kAsk:
        return ConsoleOperator::Prompt(text, caption, ok_cancel, owned);
      case Answers::kAlwaysOk:
        return ShowAnswered(text, caption, true);
      case Answers::kAlwaysCancel:
        return ShowAnswered(text, caption, false);
    }
    // Reached only if `answers_` holds none of the three values; Cancel is the answer that agrees
    // to nothing.
    return kAnswerCancel;
  }

 private:
  Answers answers_;
  RunView& view_;
};

/// The exit status of a run that ended as `outcome`, after `tally`: a run
/// whose summary names a failure never ends with 0.
int ExitStatusOf(SyncOutcome outcome, const RunTally& tally) {
  // Has to stand before the switch, whose kFinished case gives 0. A finished run with one failed
  // file in the tally thus ends with 3, the same as kFailures.
  if (outcome == SyncOutcome::kFinished && tally.count(RunAction::kFail) > 0) return kExitNotCopied;
  switch (outcome) {
    case SyncOutcome::kStopped:
    case SyncOutcome::kCancelled:
      return kExitFailed;
    // Kept apart from the other runs that did not go through, so that a script can tell "try again
    // later" (4) from a stop or a Cancel (1).
    case SyncOutcome::kBusy:
      return kExitBusy;
    case SyncOutcome::kFinished:
      return kExitOk;
    case SyncOutcome::kFailures:
      return kExitNotCopied;
    case SyncOutcome::kInterrupted:
      return kExitFailed;
  }
  // Reached only for a value outside the enumeration; it counts as a failure, not as success.
  return kExitFailed;
}

/// A sync as its command line asks for it.
struct SyncRequest {
  // Also the mode of a mirror run: ParseSync leaves it alone for that word and sets
  // `features.mirror` instead.
  SyncMode mode = SyncMode::kDateTime;
  // Handed to Synchronize unchanged. ParseSync fills in what the command line names; the remote
  // settings keep their defaults unless their option is given.
  RunFeatures features;
  Answers answers = Answers::kAsk;
  RunViewOptions view;
  // ParseSync fills this in each time: empty for --no-log, else the file of --log-file, else the
  // platform's usual path.
  std::string log_path;  ///< empty: no log
  bool quiet = false;
  bool subdirectories = true;
};

/// Reads the words of a sync; else the exit status of a wrong command line
/// in `status`.
bool ParseSync(const VerbWords& words, VerbArguments* arguments, SyncRequest* request,
               int* status) {
  *status = kExitUsage;
  // The status is set beforehand because this failure returns without a UsageError call of its
  // own. The later refusals overwrite it with what UsageError returns.
  if (!ParseSyncWords(kSyncVerb, words, arguments)) return false;
  RunFeatures& features = request->features;
  if (arguments->Has("--mode")) {
    // The iterator is used without a check, so this has to stay behind the Has above; the same
    // goes for the other find calls below.
    const std::string& word = arguments->flags.find("--mode")->second;
    // "mirror" is not a word for ParseModeWord. The test below stops at `!features.mirror`, so the
    // word never gets there and the mode remains kDateTime.
    features.mirror = word == kMirrorWord;
    if (!features.mirror && !ParseModeWord(word, &request->mode)) {
      *status = UsageError(FormatText(kUnknownMode.Get(), word.c_str()));
      return false;
    }
  }
  // Both pattern options may be repeated, so all their values are taken, where the options read
  // with find have a single one.
  features.exclude = arguments->Values("--exclude");
  features.exclude_from = arguments->Values("--exclude-from");
  features.checksum = arguments->Has("--checksum");
  features.moves = arguments->Has("--moves");
  // Set only when given, so that the default in RunFeatures stands otherwise. The same holds for
  // --remote-cli and --bwlimit.
  if (arguments->Has("--ssh")) features.remote.ssh = arguments->flags.find("--ssh")->second;
  if (arguments->Has("--remote-cli"))
    features.remote.remote_cli = arguments->flags.find("--remote-cli")->second;
  if (arguments->Has("--bwlimit")) {
    const std::string& rate = arguments->flags.find("--bwlimit")->second;
    if (!ParseRate(rate, &features.remote.bandwidth)) {
      *status = UsageError(FormatText(kBadRate.Get(), rate.c_str()));
      return false;
    }
  }
  // --batch is --quiet and --yes together: it enters `yes` here and `quiet` further down, and
  // nothing later has to know of it.
  bool batch = arguments->Has("--batch");
  bool yes = arguments->Has("--yes") || batch;
  // --yes does more than answer questions: it also lets a mirror run remove more than half of the
  // recipient, which the help promises only with --yes.
  features.big_removals = yes;
  // Options that exclude each other.
  const struct {
    // True when both options of the pair were given. The text is held by reference, which is sound
    // because the constants it refers to last as long as the program.
    bool both;
    const TextPair& text;
  } exclusive[] = {{yes && arguments->Has("--no"), kYesAndNo},
                   {arguments->Has("--log-file") && arguments->Has("--no-log"), kLogAndNoLog},
                   {arguments->Has("--json") && arguments->Has("--itemize"), kJsonAndItemize}};
  // Stops at the first pair in conflict, so a command line with several of them gets one message,
  // in the order of the table.
  for (const auto& pair : exclusive) {
    if (!pair.both) continue;
    *status = UsageError(pair.text.Get());
    return false;
  }
  // The order of the tests does not matter for --yes with --no, as that pair was refused above.
  request->answers = yes                      ? Answers::kAlwaysOk
                     : arguments->Has("--no") ? Answers::kAlwaysCancel
                                              : Answers::kAsk;
  // Everything the console needs to know is gathered here before the view exists; RunSync creates
  // the view from it and does not change it afterwards.
  RunViewOptions& view = request->view;
  view.execution = arguments->Has("--dry-run") ? Execution::kDryRun : Execution::kReal;
  view.verbose = arguments->Has("--verbose");
  // The progress line is drawn on standard error, so that is the stream to ask. With standard
  // output sent to a file the line still appears on the terminal.
  view.progress = !arguments->Has("--no-progress") && platform::StandardErrorIsTerminal();
  view.erase = EraseForTerminal();
  view.form = arguments->Has("--json")      ? OutputForm::kJson
              : arguments->Has("--itemize") ? OutputForm::kItemize
                                            : OutputForm::kPlain;
  // An empty path means no log. The default path is asked for only when neither option is given.
  request->log_path = arguments->Has("--no-log")     ? std::string()
                      : arguments->Has("--log-file") ? arguments->flags.find("--log-file")->second
                                                     : platform::RunLogPath();
  request->quiet = arguments->Has("--quiet") || batch;
  request->subdirectories = !arguments->Has("--no-subdirs");
  return true;
}

/// Tells of each background copy program that did not end well.
void ReportProgramFailures(OperatorServices& ops, const std::vector<std::string>& failures) {
  // Splits at the first ": ". From "xcopy32 a: status: 4" the event gets "xcopy32 a" and the
  // reason "status: 4". Without a colon the whole text is the first part, because substr takes
  // npos as "to the end", and the reason is empty.
  for (const std::string& failure : failures) {
    // Views into the failure's own text, which outlives the event.
    std::string_view text(failure);
    std::size_t colon = text.find(": ");
    std::string_view reason = colon == std::string_view::npos ? "" : text.substr(colon + 2);
    RunEvent event{RunAction::kFail, text.substr(0, colon), reason, {}, {}};
    // Marks the failure as one of running a program, not of an operation on a file. The braces
    // above do not set it.
    event.operation = FailedOperation::kRun;
    ops.Report(event);
  }
}

// Carries one sync from its words to its exit status. The order matters throughout: signals before
// threads, the view before the operator that refers to it, the entries before the log block, and
// after the engine returns the wait for programs, the release of the lock, the late failures, the
// status and last the summary that reports it.
int RunSync(const CliOptions& options, const VerbWords& words) {
  VerbArguments arguments;
  SyncRequest request;
  // The words are judged before anything else happens, so a wrong command line touches neither the
  // signals, setup.def nor the log.
  if (int status = 0; !ParseSync(words, &arguments, &request, &status)) return status;
  // Before any thread starts: each inherits the blocked stop signals.
  platform::CatchStopSignals();
  // Our deltree and xcopy32 end with us: nobody is left to wait for them.
  platform::TieStartedProgramsToThisProcess();

  // Must be declared before `ops`, which keeps a reference to it; locals are destroyed in reverse
  // order, so the view goes last.
  RunView view(stdout, stderr, request.view, request.log_path);
  // Only the per-file lines or objects go to standard output with --itemize
  // and --json; the messages go to standard error.
  bool plain = request.view.form == OutputForm::kPlain;
  // The stream chosen here takes the messages and questions. Answers come from standard input in
  // every form.
  SyncOperator ops(stdin, plain ? stdout : stderr, request.answers, view);
  if (request.view.form == OutputForm::kJson) ops.WriteJson();
  // The operator stands in for the window: the mode and the two boxes have to be set before
  // Synchronize, which is given no other word of them than through `ops`.
  ops.SetMode(request.mode);
  ops.SetChecked(kSubdirectoriesBox, request.subdirectories);
  ops.SetChecked(kQuietBox, request.quiet);
  // Static, so the table does not lie on the stack; ChooseEntries empties it before filling it.
  static SetupTable table;
  // Both positions exist, because ParseSyncWords accepts exactly two. On failure a message has
  // already said why, and since view.Begin comes later, no log block is begun.
  if (!ChooseEntries(options, arguments.positional[0], arguments.positional[1], table, ops))
    return kExitFailed;

  SystemProgramRunner runner;
  // Created out here and lent to Synchronize, so that the lock can outlast the engine's part until
  // the copy programs have finished.
  platform::RunLock lock;
  view.Begin(table, ops);
  SyncOutcome outcome =
      Synchronize(table, ops, runner, lock, request.view.execution, request.features);
  // A script that goes on after us must find the copy finished; no other run
  // may start on the recipient before it is.
  std::vector<std::string> program_failures;
  // Has to come before the lock is released and before the summary. The number returned decides
  // about the exit status below, the texts are for the user.
  int failed_programs = platform::WaitForStartedPrograms(&program_failures);
  lock.Release();
  ReportProgramFailures(ops, program_failures);
  // The counts of held-back entries come once nothing more can be left out, and before the
  // summary, which is to be the last word of a normal run.
  ops.left_out().Finish();
  int signal = platform::StopSignal();
  int status = ExitStatusOf(outcome, ops.tally());
  // Only a run that would have ended with 0 is changed to 3; a status of 1, 3 or 4 already says
  // more and stays.
  if (status == kExitOk && failed_programs > 0) status = kExitNotCopied;
  // A signal outranks every other result, following the shell's convention: SIGINT is 2, so the
  // status is 130. It is settled before view.End because the JSON summary holds it.
  if (signal != 0) status = 128 + signal;
  view.End(outcome, ops.tally(), status);
  if (signal != 0) {
    // A preview's creations are only planned.
    unsigned copied = request.view.execution == Execution::kReal ? ops.tally().copied() : 0;
    std::string line = FormatText(kStoppedBySignal.Get(), platform::StopSignalName(signal), copied,
                                  platform::StoppedPrograms());
    // The text ends in a newline and Notice adds its own; without this an empty line would follow,
    // or a stray newline in the JSON text.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    view.Notice(line);
  }
  return status;
}

}  // namespace

// Outside the unnamed namespace and given the verb as a parameter, so that another verb can take
// the same words as sync.
bool ParseSyncWords(const Verb& verb, const VerbWords& words, VerbArguments* out) {
  // A row holds the option, whether it takes a value, and its short letter if it has one. The two
  // numbers at the end demand exactly two words beside the options, which RunSync relies on when
  // it reads them by index.
  return ParseVerbWords(verb, words,
                        {{"--mode", true},
                         {"--no-subdirs"},
                         {"--quiet", false, 'q'},
                         {"--yes"},
                         {"--no"},
                         {"--batch"},
                         {"--dry-run", false, 'n'},
                         {"--verbose", false, 'v'},
                         {"--no-progress"},
                         {"--exclude", true},
                         {"--exclude-from", true},
                         {"--checksum", false, 'c'},
                         {"--json"},
                         {"--itemize", false, 'i'},
                         {"--log-file", true},
                         {"--no-log"},
                         {"--moves"},

                         {"--ssh", true},
                         {"--remote-cli", true},
                         {"--bwlimit", true}},
                        2, 2, out);
}

// The synopsis and both descriptions repeat the options of ParseSyncWords by hand, so an option
// added or dropped there needs a change in all three. The exit numbers in the text likewise have
// to follow ExitStatusOf and the end of RunSync.
const Verb kSyncVerb = {
    "sync",
    "SENDER RECIPIENT [--mode MODE] [--no-subdirs] [-q|--quiet]\n"
    "           [--yes|--no] [--batch] [-n|--dry-run] [-v|--verbose]\n"
    "           [--no-progress] [--exclude PATTERN]... [--exclude-from FILE]...\n"
    "           [-c|--checksum] [--moves] [--json|-i|--itemize]\n"
    "           [--log-file FILE|--no-log] [--ssh CMD] [--remote-cli PATH]\n"
    "           [--bwlimit RATE]",
    {"Gleicht RECIPIENT mit SENDER ab, wie der Start-Knopf des Fensters; wartet,\n"
     "bis die Kopierprogramme fertig sind. SENDER und RECIPIENT sind Einträge der\n"
     "Datei setup.def oder, mit / am Anfang, Pfade (wie bei rsync). Kurze Optionen\n"
     "lassen sich bündeln: -nv ist --dry-run --verbose.\n"
     "  --mode MODE    datetime (Vorgabe), filesize, copyall, delete-copyall oder\n"
     "                 mirror: wie datetime, danach wird entfernt, was der Absender\n"
     "                 nicht hat (eine Frage; mehr als die Hälfte nur mit --yes)\n"
     "  --no-subdirs   ohne Unterverzeichnisse\n"
     "  -q, --quiet    kopiert und erzeugt ohne Rückfrage je Datei; fragt nur noch,\n"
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
     "  -c, --checksum  kopiert auch Paare gleicher Zeit, deren Bytes verschieden sind\n"
     "  --moves        eine fehlende Datei, die der Empfänger unter einem Pfad hat,\n"
     "                 den der Absender nicht hat (gleiche Größe, Zeit und Bytes),\n"
     "                 wird dorthin verschoben (mirror) oder von dort kopiert\n"
     "  --json         ein JSON-Objekt je Zeile für jede Datei und am Ende die Zahlen;\n"
     "                 Meldungen als JSON-Objekte auf der Standardfehlerausgabe\n"
     "  -i, --itemize  nur die Zeilen je Datei auf der Standardausgabe; Meldungen\n"
     "                 und Zusammenfassung auf der Standardfehlerausgabe\n"
     "  --log-file FILE  schreibt den Block des Laufs in FILE statt ins Protokoll\n"
     "  --no-log       schreibt keinen Block\n"
     "  --ssh CMD      statt ssh (VELMAR_SSH) für Einträge wie rechner:/pfad; CMD wird\n"
     "                 an Leerzeichen geteilt, ohne Shell\n"
     "  --remote-cli PATH  velmar-cli auf dem anderen Rechner (VELMAR_REMOTE_CLI)\n"
     "  --bwlimit RATE  höchstens RATE KiB je Sekunde (auch 500K, 2M) zum anderen Rechner\n"
     "Jeder Lauf endet mit einer Zusammenfassung und schreibt einen Block in\n"
     "$XDG_STATE_HOME/velmar/velmar.log (~/.local/state/velmar/velmar.log).\n"
     "Rückgabewert: 0 fertig ohne Fehler; 1 eine Prüfung hielt an oder Abbrechen;\n"
     "3 Dateien konnten nicht kopiert werden; 4 belegt: eine Wächter-Datei besteht\n"
     "oder ein anderer Abgleich läuft, später noch einmal versuchen; 2 falscher\n"
     "Aufruf; 128 + N das Signal N (SIGINT, SIGTERM, SIGHUP) hielt den Lauf an.",
     "Brings RECIPIENT up to date from SENDER, like the window's start button;\n"
     "waits until the copy programs have finished. SENDER and RECIPIENT are\n"
     "entries of setup.def or, beginning with /, paths (as rsync takes them).\n"
     "Short options bundle: -nv is --dry-run --verbose.\n"
     "  --mode MODE    datetime (default), filesize, copyall, delete-copyall or\n"
     "                 mirror: as datetime, then what the sender does not have is\n"
     "                 removed (one question; more than half only with --yes)\n"
     "  --no-subdirs   without subdirectories\n"
     "  -q, --quiet    copies and creates without asking for each file; asks only\n"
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
     "  -c, --checksum  also copies pairs of equal times whose bytes differ\n"
     "  --moves        a missing file that the recipient holds at a path the sender\n"
     "                 lacks (same size, time and bytes) is moved there (mirror) or\n"
     "                 copied from there, not from the sender\n"
     "  --json         one JSON object a line for each file, and the counts last;\n"
     "                 the messages as JSON objects on standard error\n"
     "  -i, --itemize  only the per-file lines on standard output; the messages\n"
     "                 and the summary on standard error\n"
     "  --log-file FILE  writes the run's block to FILE instead of the run log\n"
     "  --no-log       writes no block\n"
     "  --ssh CMD      instead of ssh (VELMAR_SSH) for entries like host:/path; CMD is\n"
     "                 split at spaces, without a shell\n"
     "  --remote-cli PATH  velmar-cli on the other machine (VELMAR_REMOTE_CLI)\n"
     "  --bwlimit RATE  at most RATE KiB a second (also 500K, 2M) to the other machine\n"
     "Every run ends with a summary line and appends a block to\n"
     "$XDG_STATE_HOME/velmar/velmar.log (~/.local/state/velmar/velmar.log).\n"
     "Exit status: 0 finished, nothing failed; 1 a check stopped it, or Cancel;\n"
     "3 files could not be copied; 4 busy: a guard file exists or another run is\n"
     "going on, try again later; 2 wrong command line; 128 + N signal N (SIGINT,\n"
     "SIGTERM, SIGHUP) stopped the run."},
    RunSync,
};
