#include "engine/synchronize.h"

#include <cstdio>
#include <string>

#include "engine/catalog.h"
#include "engine/catalog_compare.h"
#include "engine/left_out.h"
#include "engine/text_format.h"
#include "engine/tree_files.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/private_directory.h"
#include "platform/process.h"
#include "platform/run_lock.h"

namespace {

constexpr TextPair kGuardCaption = {"ExistenzPrüfung", "ExistProofment"};

constexpr TextPair kNoSender = {"Es wurde keine Absender-Auswahl getroffen!", "No sender selected!"};
constexpr TextPair kNoRecipient = {"Es wurde keine Empfänger-Auswahl getroffen!",
                                   "No recipient selected!"};
constexpr TextPair kSameEntry = {
    "Kopiervorgang kann nicht ausgeführt werden!\n\tAbsender == Empfänger!",
    "Cannot process this copy!\n\tSender == Recipient!"};
constexpr TextPair kNested = {
    "Kopiervorgang kann nicht ausgeführt werden!\n\tAbsender im Empfänger oder Empfänger im "
    "Absender!",
    "Cannot process this copy!\n\tSender inside Recipient or Recipient inside Sender!"};
constexpr TextPair kSenderPathNotFound = {
    "Pfad nicht gefunden: %s !\nBitte prüfen Sie disen Pfad in der Datei SETUP.DEF !",
    "Cannot find path: %s !\nPlease proof that path in SETUP.DEF !"};
constexpr TextPair kRecipientPathNotFound = {
    "Pfad nicht gefunden: %s !\nBitte prüfen Sie den Pfad in der Datei SETUP.DEF !",
    "Cannot find path: %s !\nPlease proof that path in SETUP.DEF !"};
constexpr TextPair kGuard = {"%s\n Die Datei %s existiert.", "%s\n File %s exists already."};
constexpr TextPair kNoTemporaryDirectory = {
    "Die Umgebungsvariable TEMP oder TMP existiert nicht in Ihrer\n     AUTOEXEC.BAT! Die "
    "Dateien Liste(1/2).txt werden nicht angelegt!",
    "Cannot find environmentvariable TEMP or TMP in your\n     AUTOEXEC.BAT! The "
    "Liste(1/2).txt files are not created!"};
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
constexpr TextPair kCounts = {
    "Die Such-Operation ist abgeschlossen !\n\nAnzahl der Dateien vom Absender\t=%5u,\nAnzahl "
    "der Dateien des Empfänger\t=%5u.",
    "Search operation is completed !\n\nNumber of sender files\t=%5u,\nNumber of recipient "
    "files\t=%5u."};
constexpr TextPair kNothingToCopy = {"Vom Absender sind 0 Dateien zu kopieren! Ende.",
                                     "0 files to copy from sender! Exit."};
constexpr TextPair kCopyAll = {
    "Es werden alle Dateien vom Absender kopiert!\n\tNach <Ok> bitte warten ...",
    "Copy all sender files!\n\tPlease wait after <Ok> ..."};
constexpr TextPair kCopyAllFailed = {"Fehler beim Ausführen des DOS-Befehls: XCOPY!",
                                     "Error on execution DOS command: XCOPY!"};
constexpr TextPair kDone = {"Der Abgleich der Verzeichnisse ist erfolgreich beendet!",
                            "Synchronize directories successful completed!"};
constexpr TextPair kDoneWithFailures = {
    "Der Abgleich der Verzeichnisse ist beendet, aber %u Dateien konnten nicht kopiert "
    "werden!\nErste Datei: %s",
    "Synchronize directories completed, but %u files could not be copied!\nFirst file: %s"};

constexpr TextPair kStoppedByOperator = {
    "Der Abgleich der Verzeichnisse wurde abgebrochen!\n%u Dateien wurden kopiert, %u Dateien "
    "konnten nicht kopiert werden.",
    "Synchronize directories was stopped!\n%u files were copied, %u files could not be "
    "copied."};

constexpr TextPair kIncompleteCatalogs = {
    "Die Dateien Liste(1/2).txt sind unvollständig! Die Verzeichnisse werden nicht "
    "verglichen, es wird nichts kopiert!",
    "The Liste(1/2).txt files are incomplete! The directories are not compared, nothing is "
    "copied!"};

// "%s" the entry's Name, then one of the reasons below.
constexpr TextPair kDamagedEntry = {
    "Eintrag nicht verwendbar: %s !\n%s\nBitte prüfen Sie diesen Eintrag in der Datei "
    "SETUP.DEF !",
    "Cannot use entry: %s !\n%s\nPlease proof that entry in SETUP.DEF !"};
constexpr TextPair kPathTooLong = {"Der Pfad ist länger als 259 Zeichen.",
                                   "The path is longer than 259 characters."};
constexpr TextPair kPathMarkerLost = {
    "Ein '=' oder ';' im Pfad wurde als Trennzeichen gelesen.",
    "A '=' or ';' inside the path was read as a separator."};
constexpr TextPair kPathNulByte = {"Der Pfad enthält ein NUL-Byte.", "The path holds a NUL byte."};

// "%u" how many directories, "%s" the first of them.
constexpr TextPair kUnlistedSender = {
    "%u Verzeichnis(se) des Absenders konnten nicht gelesen werden, darin wurde nichts "
    "abgeglichen!\nDas erste: %s",
    "%u directory(ies) of the sender could not be read, nothing inside was synchronized!\nThe "
    "first: %s"};
constexpr TextPair kUnlistedRecipient = {
    "%u Verzeichnis(se) des Empfängers konnten nicht gelesen werden, darin wurde nichts "
    "abgeglichen!\nDas erste: %s",
    "%u directory(ies) of the recipient could not be read, nothing inside was synchronized!\nThe "
    "first: %s"};

constexpr TextPair kRunBusy = {
    "Es läuft bereits ein anderer Abgleich der Verzeichnisse!\nBitte versuchen Sie es noch "
    "einmal, wenn er beendet ist.",
    "Another synchronization of directories is running!\nPlease try again when it has "
    "finished."};
// "%s" the system's reason.
constexpr TextPair kLockFailed = {
    "Der Abgleich der Verzeichnisse kann nicht gesperrt werden!\n(%s)",
    "Cannot lock the synchronization of directories!\n(%s)"};
// "%s" the directory, then the system's reason.
constexpr TextPair kNotPrivate = {
    "Das Verzeichnis %s für die Dateien Liste(1/2).txt gehört nicht Ihnen allein! Die Dateien "
    "Liste(1/2).txt werden nicht angelegt!\n(%s)",
    "The directory %s for the Liste(1/2).txt files is not yours alone! The Liste(1/2).txt "
    "files are not created!\n(%s)"};

constexpr char kSenderCatalogName[] = "liste1.txt";
constexpr char kRecipientCatalogName[] = "liste2.txt";
// A catalog path must fit the 260-byte path buffers of the catalog code.
constexpr std::size_t kMaxCatalogPath = 259;

constexpr char kDeleteProgram[] = "deltree";
constexpr char kNotStartedReason[] = "not found beside the program or on the search path, or not executable";
constexpr char kCopyProgram[] = "xcopy32";
constexpr char kCopyAllProgram[] = "xcopy";

void ShowError(OperatorServices& ops, const std::string& text) {
  ops.ShowPrompt(text.c_str(), kErrorCaption.Get(), false);
}

void ShowInformation(OperatorServices& ops, const std::string& text) {
  ops.ShowPrompt(text.c_str(), kMessageCaption.Get(), false);
}

// The reader had to change the entry's path text: the Path names some other
// place, which a run must never scan, empty or write.
bool RefuseDamagedEntry(OperatorServices& ops, const SetupEntry& entry) {
  const TextPair* reason = nullptr;
  switch (entry.damage) {
    case PathDamage::kNone:
      return false;
    case PathDamage::kTooLong:
      reason = &kPathTooLong;
      break;
    case PathDamage::kMarkerLost:
      reason = &kPathMarkerLost;
      break;
    case PathDamage::kNulByte:
      reason = &kPathNulByte;
      break;
  }
  ShowError(ops, FormatText(kDamagedEntry.Get(), entry.Name.c_str(), reason->Get()));
  return true;
}

bool AskOkCancel(OperatorServices& ops, const TextPair& text) {
  return ops.ShowPrompt(text.Get(), kMessageCaption.Get(), true) == kAnswerOk;
}

// The catalog directory: TEMP, else TMP, as given; an empty value counts as
// unset. This platform seldom sets either, and its shared /tmp would let
// another user make or steer our catalogs, so the fallback is a directory of
// the user's own.
struct TemporaryDirectory {
  std::string path;
  bool must_be_private = false;
};

TemporaryDirectory FindTemporaryDirectory() {
  std::string directory;
  for (const char* name : {"TEMP", "TMP"}) {
    if (platform::GetEnvironment(name, &directory) && !directory.empty()) return {directory};
  }
  if (platform::GetEnvironment("XDG_RUNTIME_DIR", &directory) && !directory.empty()) {
    return {directory + platform::kPathSeparator + "velmar", true};
  }
  if (!platform::GetEnvironment("TMPDIR", &directory) || directory.empty()) directory = "/tmp";
  return {directory + platform::kPathSeparator + "velmar-" + platform::UserIdText(), true};
}

void RemoveCatalogs(const std::string& sender_catalog, const std::string& recipient_catalog) {
  platform::RemoveFile(sender_catalog);
  platform::RemoveFile(recipient_catalog);
}

std::string Join(std::string_view directory, std::string_view name) {
  std::string path(directory);
  path += platform::kPathSeparator;
  path += name;
  return path;
}

// Why the copy program leaves a file alone: it asks before it overwrites,
// and nobody can answer while it runs hidden.
constexpr std::string_view kRecipientExistsReason = "recipient exists";

struct Run {
  const SetupTable& table;
  OperatorServices& ops;
  ProgramRunner& runner;
  Execution execution;
  int sender_index = -1;
  int recipient_index = -1;
  CatalogGaps sender_gaps{};
  CatalogGaps recipient_gaps{};

  bool dry() const { return execution == Execution::kDryRun; }

  void ReportFailure(FailedOperation operation, std::string_view path, std::string_view reason) {
    RunEvent event{RunAction::kFail, path, reason, {}, {}};
    event.operation = operation;
    ops.Report(event);
  }

  /// Ends a run that the operator stopped: says so, closes the dialog.
  SyncOutcome Stopped(unsigned copied, unsigned failed) {
    ShowInformation(ops, FormatText(kStoppedByOperator.Get(), copied, failed));
    ops.CmOk();
    return SyncOutcome::kInterrupted;
  }

  /// A run-wide question; a dry run takes OK, as it goes on to show what follows.
  bool Confirm(const TextPair& text) { return dry() || AskOkCancel(ops, text); }
  /// A message that belongs to a run that goes on; a dry run shows its lines instead.
  void Inform(const std::string& text) {
    if (!dry()) ShowInformation(ops, text);
  }

  /// Reports what the copy program will do with each sender file.
  void ReportCopyAll(bool recipient_emptied) {
    std::string root(Recipient().Path.view());
    ForEachFileBelow(std::string(Sender().Path.view()),
                     [&](std::string_view relative, const FileFields& fields) {
                       std::string target = root + platform::kPathSeparator;
                       target += relative;
                       if (!recipient_emptied && platform::PathExists(target)) {
                         ops.Report({RunAction::kKeep, relative, kRecipientExistsReason, fields, {}});
                         return;
                       }
                       ops.Report({RunAction::kCreate, relative, {}, fields, {}});
                     });
  }
  /// Reports every file the delete program will remove.
  void ReportDeletions() {
    ForEachFileBelow(std::string(Recipient().Path.view()),
                     [&](std::string_view relative, const FileFields& fields) {
                       ops.Report({RunAction::kDelete, relative, {}, {}, fields});
                     });
  }

  const SetupEntry& Sender() const { return table.entries[sender_index]; }
  const SetupEntry& Recipient() const { return table.entries[recipient_index]; }

  /// The switches and the two path words of both copy commands.
  std::vector<std::string> CopyArguments() const {
    std::string all = std::string(1, platform::kPathSeparator) + "*.*";
    return {"/V", "/E", "/H", "/R", "/-Y", std::string(Sender().Path.view()) + all,
            std::string(Recipient().Path.view()) + all};
  }

  SyncOutcome DeleteAndCopyAll();
  SyncOutcome OfferCopyAll(const std::string& sender_catalog,
                           const std::string& recipient_catalog);
  SyncOutcome Compare(const std::string& sender_catalog, const std::string& recipient_catalog);

  /// Names the directories the scans could not list, side by side; false
  /// when there were none.
  bool ShowGaps() {
    bool any = false;
    for (auto [gaps, text] : {std::pair{&sender_gaps, &kUnlistedSender},
                              std::pair{&recipient_gaps, &kUnlistedRecipient}}) {
      if (gaps->directories.empty()) continue;
      any = true;
      ShowError(ops, FormatText(text->Get(), static_cast<unsigned>(gaps->directories.size()),
                                gaps->directories.front().c_str()));
    }
    return any;
  }
};

SyncOutcome Run::DeleteAndCopyAll() {
  // Emptying a recipient that holds the sender would destroy the sender's
  // files; a recipient inside the sender would be copied into itself.
  switch (platform::RelateDirectories(Sender().Path.c_str(), Recipient().Path.c_str())) {
    case platform::DirectoryRelation::kUnrelated:
      break;
    case platform::DirectoryRelation::kSame:
      ShowError(ops, kSameEntry.Get());
      return SyncOutcome::kStopped;
    case platform::DirectoryRelation::kFirstInside:
    case platform::DirectoryRelation::kSecondInside:
      ShowError(ops, kNested.Get());
      return SyncOutcome::kStopped;
  }
  // An unmounted stick leaves an empty mount point: deleting the recipient
  // would then lose everything and copy nothing.
  if (!platform::DirectoryHasEntries(Sender().Path.c_str())) {
    ShowInformation(ops, kNothingToCopy.Get());
    return SyncOutcome::kStopped;
  }
  if (!Confirm(kDeleteAndCopy)) return SyncOutcome::kCancelled;
  if (dry()) {
    ReportDeletions();
    ReportCopyAll(true);
    return SyncOutcome::kFinished;
  }

  // What the programs will do is told only once it is under way, so that a
  // stop before either program counts nothing as done.
  if (ops.StopRequested()) return Stopped(0, 0);
  ReportDeletions();
  bool failed = false;
  std::string here = std::string(1, platform::kPathSeparator) + ".";
  int exit_status = -1;
  bool started = runner.Start(kDeleteProgram, {"/Y", std::string(Recipient().Path.view()) + here},
                              true, &exit_status);
  if (!started || exit_status != 0) {
    ReportFailure(FailedOperation::kEmpty, Recipient().Path.view(),
                  started ? std::string(kDeleteProgram) + " ended with exit status " +
                                std::to_string(exit_status)
                          : std::string(kDeleteProgram) + ": " + kNotStartedReason);
    // A deletion that a stop signal ended has failed too; that is no news.
    if (!ops.StopRequested()) ShowError(ops, kDeletionFailed.Get());
    failed = true;
  }
  // Copying onto a half-emptied recipient is not begun once a stop was asked for.
  if (ops.StopRequested()) return Stopped(0, 0);
  if (runner.Start(kCopyProgram, CopyArguments(), false, nullptr)) {
    // The walk that tells what the copy does goes on beside it.
    ReportCopyAll(true);
  } else {
    ReportFailure(FailedOperation::kRun, kCopyProgram, kNotStartedReason);
    ShowError(ops, kCopyFailed.Get());
    failed = true;
  }
  Inform(kDeleteAndCopyDone.Get());
  return failed ? SyncOutcome::kFailures : SyncOutcome::kFinished;
}

SyncOutcome Run::OfferCopyAll(const std::string& sender_catalog,
                              const std::string& recipient_catalog) {
  SyncOutcome outcome = SyncOutcome::kCancelled;
  // Only an OK of the operator starts the copy, also when a failed catalog
  // has closed the dialog already.
  if (Confirm(kCopyAll)) {
    if (ops.StopRequested()) {
      RemoveCatalogs(sender_catalog, recipient_catalog);
      return Stopped(0, 0);
    }
    outcome = SyncOutcome::kFinished;
    // Into an empty recipient every file is a creation, and the walk that
    // tells so goes on beside the copy; otherwise it looks at each target
    // before the copy has made any.
    bool empty = !platform::DirectoryHasEntries(Recipient().Path.c_str());
    if (!empty) ReportCopyAll(false);
    if (dry() || runner.Start(kCopyAllProgram, CopyArguments(), false, nullptr)) {
      if (empty) ReportCopyAll(true);
    } else {
      ReportFailure(FailedOperation::kRun, kCopyAllProgram, kNotStartedReason);
      ShowError(ops, kCopyAllFailed.Get());
      outcome = SyncOutcome::kFailures;
    }
  }
  if (ShowGaps() && outcome == SyncOutcome::kFinished) outcome = SyncOutcome::kFailures;
  RemoveCatalogs(sender_catalog, recipient_catalog);
  ops.CmOk();
  return outcome;
}

SyncOutcome Run::Compare(const std::string& sender_catalog, const std::string& recipient_catalog) {
  CompareResult result =
      CompareCatalogs(table, ops, sender_catalog.c_str(), sender_index, recipient_catalog.c_str(),
                      recipient_index, execution, recipient_gaps.directories);
  ops.ResetProgress();
  ops.StepProgress();
  if (result.stopped) {
    RemoveCatalogs(sender_catalog, recipient_catalog);
    return Stopped(result.copied, result.failed_copies);
  }
  bool gaps = !sender_gaps.directories.empty() || !recipient_gaps.directories.empty();
  if (result.failed_copies > 0) {
    ShowError(ops, FormatText(kDoneWithFailures.Get(), result.failed_copies,
                              result.first_failed_path.c_str()));
  } else if (!gaps) {
    Inform(kDone.Get());
  }
  ShowGaps();
  RemoveCatalogs(sender_catalog, recipient_catalog);
  ops.CmOk();
  return result.failed_copies == 0 && !gaps ? SyncOutcome::kFinished : SyncOutcome::kFailures;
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

int CheckEntries(const SetupTable& table, OperatorServices& ops, int sender_index,
                 int recipient_index) {
  const SetupEntry& sender = table.entries[sender_index];
  const SetupEntry& recipient = table.entries[recipient_index];
  if (RefuseDamagedEntry(ops, sender)) return -1;
  if (!platform::PathExists(sender.Path.c_str())) {
    ShowError(ops, FormatText(kSenderPathNotFound.Get(), sender.Path.c_str()));
    return -1;
  }
  if (RefuseDamagedEntry(ops, recipient)) return -1;
  if (!platform::PathExists(recipient.Path.c_str())) {
    ShowError(ops, FormatText(kRecipientPathNotFound.Get(), recipient.Path.c_str()));
    return -1;
  }
  std::string sender_guard = "Ex" + std::string(sender.Name.view());
  std::string recipient_guard = "Ex" + std::string(recipient.Name.view());
  for (int i = 0; i < table.Count && i < MaxSetupEntries; ++i) {
    const SetupEntry& entry = table.entries[i];
    if (!(entry.Name == sender_guard) && !(entry.Name == recipient_guard)) continue;
    // A directory opens for reading here, and an unreadable guard file must
    // still block: what counts is that something other than a directory is there.
    if (!platform::IsExistingNonDirectory(entry.Path.c_str())) continue;
    ops.ShowPrompt(FormatText(kGuard.Get(), entry.Note.c_str(), entry.Path.c_str()).c_str(),
                   kGuardCaption.Get(), false);
    ops.CmCancel();
    return 1;
  }
  return 0;
}

SyncOutcome Synchronize(const SetupTable& table, OperatorServices& ops, ProgramRunner& runner,
                        Execution execution) {
  platform::RunLock lock;
  return Synchronize(table, ops, runner, lock, execution);
}

SyncOutcome Synchronize(const SetupTable& table, OperatorServices& ops, ProgramRunner& runner,
                        platform::RunLock& lock, Execution execution) {
  int sender_position = ops.GetSelIndex(kSenderList);
  if (sender_position < 0) {
    ShowError(ops, kNoSender.Get());
    return SyncOutcome::kStopped;
  }
  int recipient_position = ops.GetSelIndex(kRecipientList);
  if (recipient_position < 0) {
    ShowError(ops, kNoRecipient.Get());
    return SyncOutcome::kStopped;
  }
  if (sender_position == recipient_position) {
    ShowError(ops, kSameEntry.Get());
    return SyncOutcome::kStopped;
  }

  Run run{table, ops, runner, execution};
  EntryPattern sender_pattern;
  EntryPattern recipient_pattern;
  // The lists are filled from the table, so a text without entry means the
  // list was changed behind our back: treat it as no selection.
  if (!FindEntryByName(table, ops.GetString(kSenderList, sender_position), &run.sender_index,
                       &sender_pattern)) {
    ShowError(ops, kNoSender.Get());
    return SyncOutcome::kStopped;
  }
  if (!FindEntryByName(table, ops.GetString(kRecipientList, recipient_position),
                       &run.recipient_index, &recipient_pattern)) {
    ShowError(ops, kNoRecipient.Get());
    return SyncOutcome::kStopped;
  }
  if (run.sender_index == run.recipient_index) {
    ShowError(ops, kSameEntry.Get());
    return SyncOutcome::kStopped;
  }

  if (CheckEntries(table, ops, run.sender_index, run.recipient_index) != 0) {
    return SyncOutcome::kStopped;
  }
  // Two names for one directory would compare a tree with itself, or delete
  // the sender in the delete-and-copy-all mode.
  if (platform::RelateDirectories(run.Sender().Path.c_str(), run.Recipient().Path.c_str()) ==
      platform::DirectoryRelation::kSame) {
    ShowError(ops, kSameEntry.Get());
    return SyncOutcome::kStopped;
  }

  // With /tmp as the last resort the directory is always found; what can
  // still fail is a value too long for a catalog path.
  TemporaryDirectory temporary = FindTemporaryDirectory();
  std::string sender_catalog = Join(temporary.path, kSenderCatalogName);
  std::string recipient_catalog = Join(temporary.path, kRecipientCatalogName);
  if (sender_catalog.size() > kMaxCatalogPath) {
    ShowError(ops, kNoTemporaryDirectory.Get());
    return SyncOutcome::kStopped;
  }
  std::string err;
  if (temporary.must_be_private && !platform::MakePrivateDirectory(temporary.path, &err)) {
    ShowError(ops, FormatText(kNotPrivate.Get(), temporary.path.c_str(), err.c_str()));
    return SyncOutcome::kStopped;
  }
  // Two runs on one catalog directory would truncate each other's catalogs,
  // and two runs on one recipient would copy over each other's files.
  switch (lock.Take(temporary.path, run.Recipient().Path.c_str(), &err)) {
    case platform::LockResult::kTaken:
      break;
    case platform::LockResult::kBusy:
      ShowError(ops, kRunBusy.Get());
      return SyncOutcome::kStopped;
    case platform::LockResult::kFailed:
      ShowError(ops, FormatText(kLockFailed.Get(), err.c_str()));
      return SyncOutcome::kStopped;
  }

  if (ops.GetSyncMode() == SyncMode::kDeleteAndCopyAll) return run.DeleteAndCopyAll();

  ops.ResetProgress();
  ops.StepProgress();
  // What the sender's scan leaves out is named once its catalog is known to
  // decide the copies; the copy-all program names what it leaves out itself.
  LeftOutHold sender_left_out;
  unsigned sender_count =
      BuildCatalog(ops, sender_catalog.c_str(), sender_pattern.c_str(), &run.sender_gaps);
  sender_left_out.EndKeeping();
  ops.ResetProgress();
  ops.StepProgress();
  unsigned recipient_count = BuildCatalog(ops, recipient_catalog.c_str(),
                                          recipient_pattern.c_str(), &run.recipient_gaps);
  // A catalog that failed has shown its message and closed the dialog; the
  // run goes on with what was counted, but does not count as clean.
  bool catalog_failed = ops.IsClosed();
  if (ops.StopRequested()) {
    RemoveCatalogs(sender_catalog, recipient_catalog);
    return run.Stopped(0, 0);
  }
  ops.ResetProgress();
  ops.StepProgress();
  run.Inform(FormatText(kCounts.Get(), sender_count, recipient_count));
  if (sender_count > 0 && recipient_count == 0) {
    sender_left_out.Drop();
  } else {
    sender_left_out.Release(ops);
  }

  if (sender_count == 0) {
    ShowInformation(ops, kNothingToCopy.Get());
    // A dry run leaves nothing behind; a run keeps them, as it always has.
    if (run.dry()) {
      RemoveCatalogs(sender_catalog, recipient_catalog);
    }
    return run.ShowGaps() ? SyncOutcome::kFailures : SyncOutcome::kStopped;
  }
  if (recipient_count == 0) {
    // The copy program asks before it overwrites anything, so a recipient
    // catalog that failed cannot make it replace a file.
    SyncOutcome outcome = run.OfferCopyAll(sender_catalog, recipient_catalog);
    return catalog_failed && outcome == SyncOutcome::kFinished ? SyncOutcome::kFailures : outcome;
  }
  if (catalog_failed) {
    // A recipient file left out of its catalog would count as missing and be
    // replaced by an older sender file; and with the dialog closed the
    // options read as off, so every copy would be asked for under the
    // file-size rule. Nothing is compared on a partial catalog.
    ShowError(ops, kIncompleteCatalogs.Get());
    RemoveCatalogs(sender_catalog, recipient_catalog);
    return SyncOutcome::kFailures;
  }
  ops.ExpectFiles(sender_count);
  return run.Compare(sender_catalog, recipient_catalog);
}
