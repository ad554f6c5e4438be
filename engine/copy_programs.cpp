// Delete-and-copy-all and copy-all: the questions, the program starts, and
// the events that tell what the programs do.
#include "engine/copy_programs.h"

#include "engine/entry_checks.h"
#include "engine/mirror_removals.h"
#include "engine/tree_files.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

constexpr TextPair kDeleteAndCopy = {
    "Es werden zuerst alle Empfänger-Dateien gelöscht,\ndanach werden alle Absender-Dateien "
    "kopiert!\n\tNach <Ok> bitte warten ...",
    "First all recipient files are deleted,\nthen copy all sender files!\n\tNach <Ok> bitte "
    "warten ..."};
constexpr TextPair kDeletionFailed = {"Fehler beim Ausführen des DOS-Befehls DELTREE!",
                                      "Error on execution of DOS command DELTREE!"};
constexpr TextPair kCopyFailed = {"Fehler beim Ausführen des DOS-Befehls XCOPY!",
                                  "Error on execution of DOS command XCOPY!"};
constexpr TextPair kDeleteAndCopyDone = {
    "Der Abgleich der Verzeichnisse mit Löschen/Kopieren wurde erfolgreich beendet!\nBitte "
    "warten Sie noch ca. 3 Minuten.",
    "Directories were successful synchronized with Delete Recipient/Copy all!\nPlease wait "
    "about 3 minutes."};
constexpr TextPair kCopyAll = {
    "Es werden alle Dateien vom Absender kopiert!\n\tNach <Ok> bitte warten ...",
    "Copy all sender files!\n\tPlease wait after <Ok> ..."};
constexpr TextPair kCopyAllFailed = {"Fehler beim Ausführen des DOS-Befehls: XCOPY!",
                                     "Error on execution DOS command: XCOPY!"};

constexpr char kDeleteProgram[] = "deltree";
constexpr char kNotStartedReason[] =
    "not found beside the program or on the search path, or not executable";
constexpr char kCopyProgram[] = "xcopy32";
constexpr char kCopyAllProgram[] = "xcopy";

// Why the copy program leaves a file alone: it asks before it overwrites,
// and nobody can answer while it runs hidden.
constexpr std::string_view kRecipientExistsReason = "recipient exists";

// The path words are the entry's Path with the separator and the wildcard
// added as they stand, as the programs have always been given them.
std::string PathWord(const SetupEntry& entry, std::string_view last) {
  std::string word(entry.Path.view());
  word += platform::kPathSeparator;
  word += last;
  return word;
}

}  // namespace

bool SystemProgramRunner::Start(const std::string& program,
                                const std::vector<std::string>& arguments, bool wait,
                                int* exit_status) {
  std::string path = platform::FindProgram(program);
  if (path.empty()) return false;
  std::vector<std::string> argv;
  argv.reserve(arguments.size() + 1);
  argv.push_back(path);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  platform::StartResult result =
      platform::StartHidden(argv, wait ? platform::Wait::kForExit : platform::Wait::kNo);
  if (exit_status) *exit_status = result.exit_status;
  return result.started;
}

void CopyPrograms::ReportFailure(FailedOperation operation, std::string_view path,
                                 std::string_view reason) const {
  RunEvent event{RunAction::kFail, path, reason, {}, {}};
  event.operation = operation;
  ops.Report(event);
}

bool CopyPrograms::PassedOver(std::string_view relative) const {
  // The versions folder is the recipient's own, never copied nor deleted.
  std::string_view first = relative.substr(0, relative.find(platform::kPathSeparator));
  if (first == kVersionsFolderName && first.size() < relative.size()) return true;
  return exclusions && exclusions->ExcludingPath(relative, false);
}

void CopyPrograms::ReportCopyAll(bool recipient_emptied) const {
  std::string root(recipient.Path.view());
  ForEachFileBelow(std::string(sender.Path.view()),
                   [&](std::string_view relative, const FileFields& fields) {
                     if (PassedOver(relative)) return;
                     if (!recipient_emptied && platform::PathExists(platform::JoinPath(root, relative))) {
                       ops.Report({RunAction::kKeep, relative, kRecipientExistsReason, fields, {}});
                       return;
                     }
                     ops.Report({RunAction::kCreate, relative, {}, fields, {}});
                   });
}

void CopyPrograms::ReportDeletions() const {
  ForEachFileBelow(std::string(recipient.Path.view()),
                   [&](std::string_view relative, const FileFields& fields) {
                     if (PassedOver(relative)) return;
                     ops.Report({RunAction::kDelete, relative, {}, {}, fields});
                   });
}

std::vector<std::string> CopyPrograms::CopyArguments() const {
  std::vector<std::string> arguments = {"/V", "/E", "/H", "/R", "/-Y"};
  arguments.insert(arguments.end(), exclusion_switches.begin(), exclusion_switches.end());
  arguments.push_back(PathWord(sender, "*.*"));
  arguments.push_back(PathWord(recipient, "*.*"));
  return arguments;
}

std::vector<std::string> CopyPrograms::DeleteArguments() const {
  std::vector<std::string> arguments = {"/Y"};
  arguments.insert(arguments.end(), exclusion_switches.begin(), exclusion_switches.end());
  arguments.push_back(PathWord(recipient, "."));
  return arguments;
}

bool CopyPrograms::Confirm(const TextPair& text) const { return dry() || AskOkCancel(ops, text); }

ProgramsOutcome CopyPrograms::DeleteAndCopyAll() const {
  // Emptying a recipient that holds the sender would destroy the sender's
  // files; a recipient inside the sender would be copied into itself.
  if (RefuseRelatedDirectories(ops, sender, recipient)) return ProgramsOutcome::kRefused;
  // An unmounted stick leaves an empty mount point: deleting the recipient
  // would then lose everything and copy nothing.
  if (!platform::DirectoryHasEntries(sender.Path.c_str())) {
    ShowInformation(ops, kNothingToCopy.Get());
    return ProgramsOutcome::kRefused;
  }
  if (!Confirm(kDeleteAndCopy)) return ProgramsOutcome::kCancelled;
  bool keeping = versions && versions->on();
  if (dry()) {
    if (keeping) {
      KeepRecipientContents(ops, std::string(recipient.Path.view()), *exclusions, *versions,
                            execution);
    } else {
      ReportDeletions();
    }
    ReportCopyAll(true);
    return ProgramsOutcome::kFinished;
  }

  // What the programs will do is told only once it is under way, so that a
  // stop before either program counts nothing as done.
  if (ops.StopRequested()) return ProgramsOutcome::kStopped;
  bool failed = false;
  if (keeping) {
    // The deletion program then finds nothing of the tree left to remove.
    RemovalResult kept = KeepRecipientContents(ops, std::string(recipient.Path.view()),
                                               *exclusions, *versions, execution);
    if (kept.stopped) return ProgramsOutcome::kStopped;
    failed = kept.failed > 0;
  } else {
    ReportDeletions();
  }
  int exit_status = -1;
  // A file that could not be kept is not deleted either: it would be lost.
  bool started = !failed && runner.Start(kDeleteProgram, DeleteArguments(), true, &exit_status);
  if (failed) {
    // Its failure is told; the copy program asks before it replaces it.
  } else if (!started || exit_status != 0) {
    ReportFailure(FailedOperation::kEmpty, recipient.Path.view(),
                  started ? std::string(kDeleteProgram) + " ended with exit status " +
                                std::to_string(exit_status)
                          : std::string(kDeleteProgram) + ": " + kNotStartedReason);
    // A deletion that a stop signal ended has failed too; that is no news.
    if (!ops.StopRequested()) ShowError(ops, kDeletionFailed.Get());
    failed = true;
  }
  // Copying onto a half-emptied recipient is not begun once a stop was asked for.
  if (ops.StopRequested()) return ProgramsOutcome::kStopped;
  if (runner.Start(kCopyProgram, CopyArguments(), false, nullptr)) {
    // The walk that tells what the copy does goes on beside it.
    ReportCopyAll(true);
  } else {
    ReportFailure(FailedOperation::kRun, kCopyProgram, kNotStartedReason);
    ShowError(ops, kCopyFailed.Get());
    failed = true;
  }
  ShowInformation(ops, kDeleteAndCopyDone.Get());
  return failed ? ProgramsOutcome::kFailures : ProgramsOutcome::kFinished;
}

ProgramsOutcome CopyPrograms::OfferCopyAll() const {
  // Only an OK of the operator starts the copy, also when a failed catalog
  // has closed the dialog already.
  if (!Confirm(kCopyAll)) return ProgramsOutcome::kCancelled;
  if (ops.StopRequested()) return ProgramsOutcome::kStopped;
  // Into an empty recipient every file is a creation, and the walk that
  // tells so goes on beside the copy; otherwise it looks at each target
  // before the copy has made any.
  bool empty = !platform::DirectoryHasEntries(recipient.Path.c_str());
  if (!empty) ReportCopyAll(false);
  if (dry() || runner.Start(kCopyAllProgram, CopyArguments(), false, nullptr)) {
    if (empty) ReportCopyAll(true);
    return ProgramsOutcome::kFinished;
  }
  ReportFailure(FailedOperation::kRun, kCopyAllProgram, kNotStartedReason);
  ShowError(ops, kCopyAllFailed.Get());
  return ProgramsOutcome::kFailures;
}
