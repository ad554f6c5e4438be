// One whole run from the two list selections: the checks, the catalog
// directory and the lock, then the copy programs or the two catalogs and
// their comparison, and the closing message.
#include "engine/synchronize.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "engine/catalog.h"
#include "engine/catalog_compare.h"
#include "engine/catalog_directory.h"
#include "engine/content_check.h"
#include "engine/entry_checks.h"
#include "engine/kept_versions.h"
#include "engine/left_out.h"
#include "engine/mirror_removals.h"
#include "engine/remote_run.h"
#include "engine/run_exclusions.h"
#include "engine/text_format.h"
#include "platform/run_lock.h"

namespace {

constexpr TextPair kCounts = {
    "Die Such-Operation ist abgeschlossen !\n\nAnzahl der Dateien vom Absender\t=%5u,\nAnzahl "
    "der Dateien des Empfänger\t=%5u.",
    "Search operation is completed !\n\nNumber of sender files\t=%5u,\nNumber of recipient "
    "files\t=%5u."};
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

// "%u" the entries removed, directories too.
constexpr TextPair kStoppedWhileDeleting = {
    "Der Abgleich der Verzeichnisse wurde abgebrochen!\n%u Einträge des Empfängers wurden vor "
    "dem Abbruch gelöscht, es wurde nichts kopiert.",
    "Synchronize directories was stopped!\n%u entries of the recipient were removed before the "
    "stop; nothing was copied."};

constexpr TextPair kIncompleteCatalogs = {
    "Die Dateien Liste(1/2).txt sind unvollständig! Die Verzeichnisse werden nicht "
    "verglichen, es wird nichts kopiert!",
    "The Liste(1/2).txt files are incomplete! The directories are not compared, nothing is "
    "copied!"};

// "%s" the catalog file, then the system's reason.
constexpr TextPair kCatalogUnread = {
    "Die Datei %s konnte nicht vollständig gelesen werden, die Verzeichnisse wurden nicht "
    "vollständig verglichen!\n(%s)",
    "Cannot read file %s completely, the directories were not compared completely!\n(%s)"};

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

/// What the two catalog scans found.
struct CatalogCounts {
  unsigned sender = 0;
  unsigned recipient = 0;
  /// A catalog failed: it has shown its message and closed the dialog.
  bool failed = false;
  /// A stop was asked for by the time both were written.
  bool stopped = false;
};

// "%u" how many files of the recipient went.
constexpr TextPair kMirrorNote = {
    "\nSpiegeln: Dateien des Empfängers, die der Absender nicht hat, werden entfernt.",
    "\nMirror: files of the recipient that the sender does not have are removed."};
constexpr TextPair kMirrorRemoved = {"\n%u Datei(en) des Empfängers entfernt.",
                                     "\n%u file(s) of the recipient removed."};

struct Run {
  const SetupTable& table;
  OperatorServices& ops;
  ProgramRunner& runner;
  Execution execution;
  const RunFeatures& features;
  ChosenEntries chosen{};
  CatalogDirectory directory{};
  CatalogGaps sender_gaps{};
  CatalogGaps recipient_gaps{};
  LeftoverFreeDirectories recipient_leftover_free{};
  ProgramsTally programs{};
  Exclusions exclusions{};
  KeptVersions versions{};
  /// The DateTime decisions, then what the sender lacks removed.
  bool mirror = false;
  /// The far side of a run with an entry on another machine.
  RemoteTrees* remote = nullptr;
  /// A copy-all offer accepted for a remote recipient: the pass copies all.
  bool copy_everything = false;
  unsigned removed = 0;

  bool dry() const { return execution == Execution::kDryRun; }
  const SetupEntry& Sender() const { return table.entries[chosen.sender_index]; }
  const SetupEntry& Recipient() const { return table.entries[chosen.recipient_index]; }
  std::string SenderRoot() const { return std::string(Sender().Path.view()); }
  std::string RecipientRoot() const { return std::string(Recipient().Path.view()); }
  CopyPrograms Programs() {
    return {ops,         runner,
            Sender(),    Recipient(),
            execution,   &programs,
            &exclusions, ExclusionSwitches(features, SenderRoot(), RecipientRoot()),
            &versions};
  }
  /// The closing lines of what the features did; empty when none was at work.
  std::string FeatureLines() const {
    std::string lines;
    if (mirror) lines += FormatText(kMirrorRemoved.Get(), removed);
    if (versions.kept() > 0)
      lines += "\n" + KeptVersionsText(versions.kept(), versions.run_folder());
    return lines;
  }

  /// Ends a run that the operator stopped: says so, closes the dialog.
  SyncOutcome Stopped(unsigned copied, unsigned failed) {
    ops.WorkEnded();
    ShowInformation(ops, FormatText(kStoppedByOperator.Get(), copied, failed));
    ops.CmOk();
    return SyncOutcome::kInterrupted;
  }
  /// Ends a run stopped while or after the helper programs ran, by what they did.
  SyncOutcome StoppedPrograms() {
    if (programs.copy_ran) return Stopped(programs.copied, programs.failed);
    if (!programs.deletion_ran) return Stopped(0, 0);
    ops.WorkEnded();
    ShowInformation(ops, FormatText(kStoppedWhileDeleting.Get(), programs.removed));
    ops.CmOk();
    return SyncOutcome::kInterrupted;
  }
  /// A message that belongs to a run that goes on; a dry run shows its lines instead.
  void Inform(const std::string& text) {
    if (!dry()) ShowInformation(ops, text);
  }

  SyncOutcome TakeLock(platform::RunLock& lock);
  SyncOutcome LockOutcome(platform::LockResult result, const std::string& err);
  CatalogCounts BuildRemoteCatalogs();
  bool PrepareFeatures();
  SyncOutcome Execute();
  SyncOutcome RemoveWhatTheSenderLacks(const CompareResult& result);
  SyncOutcome DeleteAndCopyAll();
  CatalogCounts BuildCatalogs();
  SyncOutcome FinishWithoutCompare(const CatalogCounts& counts);
  SyncOutcome OfferCopyAll(bool catalog_failed);
  SyncOutcome Compare();
  bool ShowGaps();
};

// kFinished once the lock is ours.
SyncOutcome Run::TakeLock(platform::RunLock& lock) {
  // Two runs on one catalog directory would truncate each other's catalogs,
  // and two runs on one recipient would copy over each other's files.
  std::string err;
  if (remote && remote->recipient_remote()) {
    // The recipient is locked on its own machine, where the far side lands
    // the copies; this one locks its catalogs (twice: as themselves and
    // in the place of a recipient that is elsewhere).
    SyncOutcome local = LockOutcome(lock.Take(directory.path(), directory.path(), &err), err);
    if (local != SyncOutcome::kFinished) return local;
    return LockOutcome(remote->link().Lock(&err), err);
  }
  return LockOutcome(lock.Take(directory.path(), Recipient().Path.c_str(), &err), err);
}

SyncOutcome Run::LockOutcome(platform::LockResult result, const std::string& err) {
  switch (result) {
    case platform::LockResult::kTaken:
      return SyncOutcome::kFinished;
    case platform::LockResult::kBusy:
      ShowError(ops, kRunBusy.Get());
      return SyncOutcome::kBusy;
    case platform::LockResult::kFailed:
      ShowError(ops, FormatText(kLockFailed.Get(), err.c_str()));
      return SyncOutcome::kStopped;
  }
  return SyncOutcome::kStopped;
}

// The rules and the versions of the run, read before anything is written.
bool Run::PrepareFeatures() {
  if (remote) {
    std::string local_root = remote->recipient_remote() ? SenderRoot() : RecipientRoot();
    return remote->AdmitFeatures(features, local_root, ops.GetSyncMode());
  }
  if (!ReadRunExclusions(ops, features, SenderRoot(), RecipientRoot(), &exclusions)) return false;
  if (!OpenRunVersions(ops, RecipientRoot(), &versions)) return false;
  mirror = ops.GetSyncMode() == SyncMode::kDateTime &&
           (features.mirror || (versions.on() && versions.settings().mirror));
  return true;
}

SyncOutcome Run::DeleteAndCopyAll() {
  switch (Programs().DeleteAndCopyAll()) {
    case ProgramsOutcome::kRefused:
      return SyncOutcome::kStopped;
    case ProgramsOutcome::kCancelled:
      return SyncOutcome::kCancelled;
    case ProgramsOutcome::kStopped:
      return StoppedPrograms();
    case ProgramsOutcome::kFinished:
      return SyncOutcome::kFinished;
    case ProgramsOutcome::kFailures:
      return SyncOutcome::kFailures;
  }
  return SyncOutcome::kFailures;
}

// The far side scans its tree while this one scans its own; the records,
// events and messages come in the order of a local run's, sender first.
CatalogCounts Run::BuildRemoteCatalogs() {
  CatalogCounts counts;
  RemoteLink& link = remote->link();
  link.RequestCatalog(ops.Subdirectories());
  bool far_closed = false;
  ops.ResetProgress();
  ops.StepProgress();
  if (remote->sender_remote()) {
    counts.sender = link.ReceiveCatalog(directory.sender_catalog(), &sender_gaps, &far_closed);
  } else {
    counts.sender = BuildCatalog(ops, directory.sender_catalog().c_str(),
                                 chosen.sender_pattern.c_str(), &sender_gaps);
  }
  ops.ResetProgress();
  ops.StepProgress();
  if (remote->recipient_remote()) {
    counts.recipient =
        link.ReceiveCatalog(directory.recipient_catalog(), &recipient_gaps, &far_closed);
  } else {
    counts.recipient =
        BuildCatalog(ops, directory.recipient_catalog().c_str(), chosen.recipient_pattern.c_str(),
                     &recipient_gaps, nullptr, nullptr, &recipient_leftover_free);
  }
  if (far_closed) ops.CmOk();
  counts.failed = ops.IsClosed();
  counts.stopped = ops.StopRequested();
  if (counts.stopped) return counts;
  ops.ResetProgress();
  ops.StepProgress();
  Inform(FormatText(kCounts.Get(), counts.sender, counts.recipient));
  return counts;
}

CatalogCounts Run::BuildCatalogs() {
  if (remote) return BuildRemoteCatalogs();
  CatalogCounts counts;
  ops.ResetProgress();
  ops.StepProgress();
  // What the sender's scan leaves out is named once its catalog is known to
  // decide the copies; the copy-all program names what it leaves out itself.
  LeftOutHold sender_left_out;
  // The recipient's tree is listed on workers while the sender's catalog is
  // written; its catalog then takes the listings as they are.
  TreeListing recipient_listing(CatalogStartDirectory(chosen.recipient_pattern.view()),
                                TreeListing::WorkersForThisMachine());
  // Into a recipient that holds no file only the copy-all offer can follow:
  // it shows the sender's count and reads none of its records. The
  // recipient's catalog is then made of these very listings, so it stays
  // empty whatever is written there meanwhile.
  bool recipient_empty = recipient_listing.HoldsNoFiles();
  {
    LeftOutRoot root(Sender().Path.view());
    counts.sender = recipient_empty
                        ? CountCatalog(ops, directory.sender_catalog().c_str(),
                                       chosen.sender_pattern.c_str(), &sender_gaps, &exclusions)
                        : BuildCatalog(ops, directory.sender_catalog().c_str(),
                                       chosen.sender_pattern.c_str(), &sender_gaps, &exclusions);
  }
  sender_left_out.EndKeeping();
  ops.ResetProgress();
  ops.StepProgress();
  {
    LeftOutRoot root(Recipient().Path.view());
    counts.recipient =
        BuildCatalog(ops, directory.recipient_catalog().c_str(), chosen.recipient_pattern.c_str(),
                     &recipient_gaps, &exclusions, &recipient_listing, &recipient_leftover_free);
  }
  // A catalog that failed has shown its message and closed the dialog; the
  // run goes on with what was counted, but does not count as clean.
  counts.failed = ops.IsClosed();
  counts.stopped = ops.StopRequested();
  if (counts.stopped) return counts;
  ops.ResetProgress();
  ops.StepProgress();
  std::string text = FormatText(kCounts.Get(), counts.sender, counts.recipient);
  if (mirror) text += kMirrorNote.Get();
  Inform(text);
  if (counts.sender > 0 && counts.recipient == 0) {
    sender_left_out.Drop();
  } else {
    sender_left_out.Release(ops);
  }
  return counts;
}

// The catalogs show that there is nothing to compare, or nothing may be.
SyncOutcome Run::FinishWithoutCompare(const CatalogCounts& counts) {
  if (counts.sender == 0 || counts.recipient != 0) ops.WorkEnded();
  if (counts.sender == 0) {
    ShowInformation(ops, kNothingToCopy.Get());
    // A dry run leaves nothing behind; a run keeps them, as it always has.
    if (dry()) directory.RemoveCatalogs();
    return ShowGaps() ? SyncOutcome::kFailures : SyncOutcome::kStopped;
  }
  if (counts.recipient == 0) {
    // The copy program asks before it overwrites anything, so a recipient
    // catalog that failed cannot make it replace a file.
    return OfferCopyAll(counts.failed);
  }
  // A recipient file left out of its catalog would count as missing and be
  // replaced by an older sender file; and with the dialog closed the
  // options read as off, so every copy would be asked for under the
  // file-size rule. Nothing is compared on a partial catalog.
  ShowError(ops, kIncompleteCatalogs.Get());
  directory.RemoveCatalogs();
  return SyncOutcome::kFailures;
}

SyncOutcome Run::OfferCopyAll(bool catalog_failed) {
  if (remote) {
    // No helper program reaches the other machine: the pass copies every
    // file, and reports each as it lands.
    if (!catalog_failed && (dry() || AskOkCancel(ops, CopyAllQuestion()))) {
      copy_everything = true;
      ops.ExpectFiles(0);
      return Compare();
    }
    ops.WorkEnded();
    directory.RemoveCatalogs();
    ops.CmOk();
    return catalog_failed ? SyncOutcome::kFailures : SyncOutcome::kCancelled;
  }
  SyncOutcome outcome = SyncOutcome::kCancelled;
  ProgramsOutcome programs_outcome = Programs().OfferCopyAll();
  if (programs_outcome != ProgramsOutcome::kStopped) ops.WorkEnded();
  switch (programs_outcome) {
    case ProgramsOutcome::kStopped:
      directory.RemoveCatalogs();
      return StoppedPrograms();
    case ProgramsOutcome::kRefused:
    case ProgramsOutcome::kCancelled:
      break;
    case ProgramsOutcome::kFinished:
      outcome = SyncOutcome::kFinished;
      break;
    case ProgramsOutcome::kFailures:
      outcome = SyncOutcome::kFailures;
      break;
  }
  if (ShowGaps() && outcome == SyncOutcome::kFinished) outcome = SyncOutcome::kFailures;
  directory.RemoveCatalogs();
  ops.CmOk();
  return catalog_failed && outcome == SyncOutcome::kFinished ? SyncOutcome::kFailures : outcome;
}

SyncOutcome Run::Compare() {
  // --checksum: the pairs the catalogs call equal are read first, in parallel.
  std::unordered_set<std::string> differing;
  PassExtras extras;
  VersionsKeeper keeper(versions, ops);
  if (versions.on()) extras.keeper = &keeper;
  std::unique_ptr<CopyCarrier> carrier;
  FixedResolution far_file_systems(platform::TimeResolution::kExact);
  const platform::FileSystemQuery* file_systems = &platform::SystemFileSystems();
  if (remote) {
    carrier = remote->link().Copies(remote->recipient_remote() ? SenderRoot() : RecipientRoot(),
                                    execution);
    extras.carrier = carrier.get();
    extras.copy_everything = copy_everything;
    if (remote->recipient_remote()) {
      far_file_systems = FixedResolution(remote->link().resolution());
      file_systems = &far_file_systems;
    }
  }
  if (features.checksum && ops.GetSyncMode() != SyncMode::kCopyAll) {
    std::vector<EqualPair> pairs;
    FindEqualPairs(directory.sender_catalog(), SenderRoot(), directory.recipient_catalog(),
                   RecipientRoot(), platform::SystemFileSystems().ResolutionOf(RecipientRoot()),
                   &pairs);
    ContentCheckResult checked =
        CheckContents(SenderRoot(), RecipientRoot(), pairs, kWorkersForThisMachine, nullptr,
                      [this] { return ops.StopRequested(); });
    differing.insert(checked.differing.begin(), checked.differing.end());
    extras.content_differs = &differing;
  }
  CompareResult result =
      CompareCatalogs(table, ops, directory.sender_catalog().c_str(), chosen.sender_index,
                      directory.recipient_catalog().c_str(), chosen.recipient_index, execution,
                      {&sender_gaps, &recipient_gaps, &recipient_leftover_free},
                      *file_systems, platform::NoCopyHooks(), extras);
  ops.ResetProgress();
  ops.StepProgress();
  if (!result.stopped) ops.WorkEnded();
  if (result.stopped) {
    directory.RemoveCatalogs();
    return Stopped(result.copied, result.failed_copies);
  }
  if (mirror) return RemoveWhatTheSenderLacks(result);
  bool gaps = !sender_gaps.directories.empty() || !recipient_gaps.directories.empty();
  bool unread = !result.unread_catalog.empty();
  if (unread) {
    ShowError(ops, FormatText(kCatalogUnread.Get(), result.unread_catalog.c_str(),
                              result.unread_reason.c_str()));
  }
  if (result.failed_copies > 0) {
    ShowError(ops, FormatText(kDoneWithFailures.Get(), result.failed_copies,
                              result.first_failed_path.c_str()) +
                       FeatureLines());
  } else if (!gaps && !unread && !copy_everything) {
    // A copy-all offer ends without the closing message, as its program does.
    Inform(kDone.Get() + FeatureLines());
  }
  ShowGaps();
  directory.RemoveCatalogs();
  ops.CmOk();
  return result.failed_copies == 0 && !gaps && !unread ? SyncOutcome::kFinished
                                                       : SyncOutcome::kFailures;
}

// The second half of a mirror run, once the copies have landed.
SyncOutcome Run::RemoveWhatTheSenderLacks(const CompareResult& result) {
  bool loaded = false;
  MirrorOutcome outcome = MirrorRemovals(
      ops, directory.sender_catalog(), SenderRoot(), directory.recipient_catalog(), RecipientRoot(),
      sender_gaps.directories, &versions, features.big_removals, execution, &loaded);
  removed = outcome.removals.removed;
  if (outcome.removals.stopped) {
    directory.RemoveCatalogs();
    return Stopped(result.copied, result.failed_copies);
  }
  bool gaps = !sender_gaps.directories.empty() || !recipient_gaps.directories.empty();
  unsigned failed = result.failed_copies + outcome.removals.failed;
  if (result.failed_copies > 0) {
    ShowError(ops, FormatText(kDoneWithFailures.Get(), result.failed_copies,
                              result.first_failed_path.c_str()) +
                       FeatureLines());
  } else if (!gaps && !outcome.refused) {
    Inform(kDone.Get() + FeatureLines());
  }
  ShowGaps();
  directory.RemoveCatalogs();
  ops.CmOk();
  if (!loaded || outcome.refused || failed > 0 || gaps) return SyncOutcome::kFailures;
  return outcome.cancelled ? SyncOutcome::kCancelled : SyncOutcome::kFinished;
}

// Names the directories the scans could not list, side by side; false when
// there were none.
bool Run::ShowGaps() {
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

}  // namespace

SyncOutcome Synchronize(const SetupTable& table, OperatorServices& ops, ProgramRunner& runner,
                        Execution execution) {
  platform::RunLock lock;
  return Synchronize(table, ops, runner, lock, execution);
}

SyncOutcome Synchronize(const SetupTable& table, OperatorServices& ops, ProgramRunner& runner,
                        platform::RunLock& lock, Execution execution, const RunFeatures& features) {
  // An entry on another machine is checked there, over a link that stays
  // open for the run; the run then works on the far side's own paths.
  RemoteTrees remote(ops, features.remote);
  ChosenEntries chosen;
  switch (ChooseEntries(table, ops, &chosen, &remote)) {
    case EntryCheck::kUsable:
      break;
    case EntryCheck::kRefused:
      return SyncOutcome::kStopped;
    case EntryCheck::kGuarded:
      return SyncOutcome::kBusy;
  }
  Run run{remote.active() ? remote.Resolve(table) : table, ops, runner, execution, features};
  run.chosen = chosen;
  if (remote.active()) run.remote = &remote;
  if (!run.directory.Prepare(ops)) return SyncOutcome::kStopped;
  if (SyncOutcome held = run.TakeLock(lock); held != SyncOutcome::kFinished) return held;
  if (!run.PrepareFeatures()) return SyncOutcome::kStopped;
  SyncOutcome outcome = run.Execute();
  // The oldest runs' folders go once this one is done with the versions.
  unsigned pruned = 0;
  std::string err;
  if (!run.dry() && run.versions.on() && !run.versions.Prune(&pruned, &err)) {
    RunEvent event{RunAction::kFail, run.RecipientRoot(), err, {}, {}};
    event.operation = FailedOperation::kEmpty;
    ops.Report(event);
  }
  return outcome;
}

namespace {

SyncOutcome Run::Execute() {
  if (ops.GetSyncMode() == SyncMode::kDeleteAndCopyAll) return DeleteAndCopyAll();

  CatalogCounts counts = BuildCatalogs();
  if (counts.stopped) {
    directory.RemoveCatalogs();
    return Stopped(0, 0);
  }
  if (counts.sender == 0 || counts.recipient == 0 || counts.failed) {
    return FinishWithoutCompare(counts);
  }
  ops.ExpectFiles(counts.sender);
  return Compare();
}

}  // namespace
