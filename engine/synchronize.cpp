// One whole run from the two list selections: the checks, the catalog
// directory and the lock, then the copy programs or the two catalogs and
// their comparison, and the closing message.
#include "engine/synchronize.h"

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/catalog.h"
#include "engine/catalog_compare.h"
#include "engine/catalog_directory.h"
#include "engine/content_check.h"
#include "engine/entry_checks.h"
#include "engine/kept_versions.h"
#include "engine/left_out.h"
#include "engine/loaded_catalog.h"
#include "engine/local_copies.h"
#include "engine/mirror_removals.h"
#include "engine/moves.h"
#include "engine/preview_copies.h"
#include "engine/remote_copies.h"
#include "engine/remote_removals.h"
#include "engine/remote_run.h"
#include "engine/run_closing.h"
#include "engine/run_exclusions.h"
#include "engine/text_format.h"
#include "platform/path.h"
#include "platform/run_lock.h"

namespace {

constexpr TextPair kCounts = {
    "Die Such-Operation ist abgeschlossen !\n\nAnzahl der Dateien vom Absender\t=%5u,\nAnzahl "
    "der Dateien des Empfänger\t=%5u.",
    "Search operation is completed !\n\nNumber of sender files\t=%5u,\nNumber of recipient "
    "files\t=%5u."};
constexpr TextPair kIncompleteCatalogs = {
    "Die Dateien Liste(1/2).txt sind unvollständig! Die Verzeichnisse werden nicht "
    "verglichen, es wird nichts kopiert!",
    "The Liste(1/2).txt files are incomplete! The directories are not compared, nothing is "
    "copied!"};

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
  /// How the scans' left-out entries are named, and whether yet.
  LeftOutNames left_out{};
  /// What a far sender's scan left out, held as its frames until named.
  std::vector<Frame> far_left_out{};
  ProgramsTally programs{};
  Exclusions exclusions{};
  std::vector<std::string> pattern_files{};  ///< the pattern files obeyed
  KeptVersions versions{};
  /// The moved files the pass found (--moves).
  FoundMoves moves{};
  /// The DateTime decisions, then what the sender lacks removed.
  bool mirror = false;
  /// The far side of a run with an entry on another machine.
  RemoteTrees* remote = nullptr;
  /// A copy-all offer accepted for a remote recipient: the pass copies all.
  bool copy_everything = false;
  /// The far recipient keeps versions, on its side.
  bool far_versions = false;
  unsigned removed = 0;
  /// The recipient held a pattern file when the run read its rules.
  bool recipient_pattern_file = false;
  /// Delete-and-copy-all's pass: what the deletion left is not copied over.
  bool after_deletion = false;

  bool dry() const { return execution == Execution::kDryRun; }
  const SetupEntry& Sender() const { return table.entries[chosen.sender_index]; }
  const SetupEntry& Recipient() const { return table.entries[chosen.recipient_index]; }
  std::string SenderRoot() const { return std::string(Sender().Path.view()); }
  std::string RecipientRoot() const { return std::string(Recipient().Path.view()); }
  CopyPrograms Programs() {
    return {ops,         runner,
            Sender(),    Recipient(),
            execution,   &programs,
            &exclusions, ExclusionSwitches(features, pattern_files, SenderRoot(), RecipientRoot()),
            &versions};
  }
  /// The closing lines of what the features did; empty when none was at work.
  std::string FeatureLines() {
    std::string lines;
    if (mirror) lines += MirrorRemovedLine(removed);
    std::string run_folder = versions.run_folder();
    unsigned kept = versions.kept();
    if (far_versions && !dry())
      kept = FarKeptVersions(remote->link(), ops, RecipientRoot(), &run_folder);
    if (kept > 0) lines += "\n" + KeptVersionsText(kept, run_folder);
    return lines;
  }

  /// Ends a run that the operator stopped: says so, closes the dialog.
  SyncOutcome Stopped(unsigned copied, unsigned failed) {
    ops.WorkEnded();
    ShowStopped(ops, copied, failed);
    ops.CmOk();
    return SyncOutcome::kInterrupted;
  }
  /// Ends a stopped run by what its tally holds.
  SyncOutcome StoppedNow() { return Stopped(ops.tally().copied(), ops.tally().failed_copies()); }
  /// Ends a run stopped while or after the helper programs ran, by what they did.
  SyncOutcome StoppedPrograms() {
    if (programs.copy_ran) return StoppedNow();
    if (!programs.deletion_ran) return Stopped(0, 0);
    ops.WorkEnded();
    ShowStoppedWhileDeleting(ops, programs.removed);
    ops.CmOk();
    return SyncOutcome::kInterrupted;
  }
  /// A message that belongs to a run that goes on; a dry run shows its lines instead.
  void Inform(const std::string& text) {
    if (!dry()) ShowInformation(ops, text);
  }

  /// Both catalogs are written: their counts, as the search's closing message.
  void InformCounts(const CatalogCounts& counts) {
    ops.ResetProgress();
    ops.StepProgress();
    std::string text = FormatText(kCounts.Get(), counts.sender, counts.recipient);
    if (mirror) text += kMirrorNote.Get();
    Inform(text);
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
  CompareResult Pass();
  SyncOutcome RemoteDeleteAndCopyAll();
  bool EmptyLocalRecipient();
  std::unique_ptr<Copies> MakeCopies(VersionsKeeper& keeper);
  const std::unordered_set<std::string>* CheckContents(std::unordered_set<std::string>* differing);
  FoundMoves* FindMovedFiles();
  SyncOutcome Close(const CompareResult& result, const MirrorOutcome* removals = nullptr);
  bool ShowGaps() { return ::ShowGaps(ops, sender_gaps, recipient_gaps); }
  /// Names what the sender's scan left out, here or on the far side.
  void NameSenderLeftOut() {
    left_out.Release(ops);
    for (const Frame& frame : far_left_out) RelayFarReport(ops, frame);
    far_left_out.clear();
  }
  void DropSenderLeftOut() {
    left_out.Drop();
    far_left_out.clear();
  }
  bool Prune();
};

// kFinished once the lock is ours.
SyncOutcome Run::TakeLock(platform::RunLock& lock) {
  // Two runs on one catalog directory would truncate each other's catalogs,
  // and two runs on one recipient would copy over each other's files.
  std::string err;
  if (remote && remote->recipient_remote()) {
    // The recipient is locked on its own machine, where the far side lands
    // the copies; this one locks its catalogs (twice: as themselves and in
    // the place of a recipient that is elsewhere).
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
    // The far root's pattern file is looked at on its own machine; the far
    // scan then leaves out what this one does.
    PatternFileLook look =
        remote->PatternFiles(remote->recipient_remote() ? RecipientRoot() : SenderRoot());
    std::string recipient_file = platform::JoinPath(RecipientRoot(), kPatternFileName);
    // Whoever made it, the recipient's pattern file outlasts delete-and-copy-all.
    auto noting = [&](const std::string& path) {
      TrustedFile file = look(path);
      if (path == recipient_file) recipient_pattern_file = file.trust != Trust::kAbsent;
      return file;
    };
    if (!ReadRunExclusions(ops, features, SenderRoot(), RecipientRoot(), &exclusions,
                           &pattern_files, noting))
      return false;
    remote->link().SendRules(exclusions);
    // The versions are opened on the machine that holds the recipient.
    bool versions_mirror = false;
    if (remote->sender_remote()) {
      if (!OpenRunVersions(ops, RecipientRoot(), &versions)) return false;
      versions_mirror = versions.on() && versions.settings().mirror;
    } else if (remote->link().holds_versions()) {
      FarVersions far = OpenFarVersions(remote->link(), ops);
      if (!far.usable) return false;
      far_versions = far.on;
      versions_mirror = far.on && far.mirror;
    }
    mirror = ops.GetSyncMode() == SyncMode::kDateTime && (features.mirror || versions_mirror);
    return true;
  }
  if (!ReadRunExclusions(ops, features, SenderRoot(), RecipientRoot(), &exclusions, &pattern_files))
    return false;
  if (!OpenRunVersions(ops, RecipientRoot(), &versions)) return false;
  mirror = ops.GetSyncMode() == SyncMode::kDateTime &&
           (features.mirror || (versions.on() && versions.settings().mirror));
  return true;
}

SyncOutcome Run::DeleteAndCopyAll() {
  if (remote) return RemoteDeleteAndCopyAll();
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
  far_left_out.clear();
  if (remote->sender_remote()) {
    counts.sender =
        link.ReceiveCatalog(directory.sender_catalog(), &sender_gaps, &far_closed, &far_left_out);
  } else {
    // As in a local run, what the sender's scan leaves out is named after the counts.
    left_out.Hold();
    left_out.set_root(SenderRoot());
    counts.sender =
        BuildCatalog(ops, directory.sender_catalog().c_str(), chosen.sender_pattern.c_str(),
                     &sender_gaps, &exclusions, nullptr, nullptr, &left_out);
    left_out.EndKeeping();
  }
  ops.ResetProgress();
  ops.StepProgress();
  if (remote->recipient_remote()) {
    counts.recipient =
        link.ReceiveCatalog(directory.recipient_catalog(), &recipient_gaps, &far_closed);
  } else {
    left_out.set_root(RecipientRoot());
    counts.recipient =
        BuildCatalog(ops, directory.recipient_catalog().c_str(), chosen.recipient_pattern.c_str(),
                     &recipient_gaps, &exclusions, nullptr, &recipient_leftover_free, &left_out);
  }
  left_out.set_root({});
  if (far_closed) ops.CmOk();
  counts.failed = ops.IsClosed();
  counts.stopped = ops.StopRequested();
  if (counts.stopped) {
    DropSenderLeftOut();
    return counts;
  }
  InformCounts(counts);
  // Into an empty recipient what the sender's scan left out is named once
  // the copy-all offer is taken, as the copy program would name it.
  if (counts.sender == 0 || counts.recipient != 0) NameSenderLeftOut();
  return counts;
}

CatalogCounts Run::BuildCatalogs() {
  if (remote) return BuildRemoteCatalogs();
  CatalogCounts counts;
  ops.ResetProgress();
  ops.StepProgress();
  // What the sender's scan leaves out is named once its catalog is known to
  // decide the copies; the copy-all program names what it leaves out itself.
  left_out.Hold();
  // The recipient's tree is listed on workers while the sender's catalog is
  // written; its catalog then takes the listings as they are.
  TreeListing recipient_listing(CatalogStartDirectory(chosen.recipient_pattern.view()),
                                TreeListing::WorkersForThisMachine());
  // Into a recipient that holds no file only the copy-all offer can follow:
  // it shows the sender's count and reads none of its records. The
  // recipient's catalog is then made of these very listings, so it stays
  // empty whatever is written there meanwhile.
  bool recipient_empty = recipient_listing.HoldsNoFiles();
  left_out.set_root(SenderRoot());
  counts.sender =
      recipient_empty
          ? CountCatalog(ops, directory.sender_catalog().c_str(), chosen.sender_pattern.c_str(),
                         &sender_gaps, &exclusions, &left_out)
          : BuildCatalog(ops, directory.sender_catalog().c_str(), chosen.sender_pattern.c_str(),
                         &sender_gaps, &exclusions, nullptr, nullptr, &left_out);
  left_out.EndKeeping();
  ops.ResetProgress();
  ops.StepProgress();
  left_out.set_root(RecipientRoot());
  counts.recipient = BuildCatalog(ops, directory.recipient_catalog().c_str(),
                                  chosen.recipient_pattern.c_str(), &recipient_gaps, &exclusions,
                                  &recipient_listing, &recipient_leftover_free, &left_out);
  left_out.set_root({});
  // A catalog that failed has shown its message and closed the dialog; the
  // run goes on with what was counted, but does not count as clean.
  counts.failed = ops.IsClosed();
  counts.stopped = ops.StopRequested();
  if (counts.stopped) {
    left_out.Drop();
    return counts;
  }
  InformCounts(counts);
  if (counts.sender > 0 && counts.recipient == 0) {
    left_out.Drop();
  } else {
    left_out.Release(ops);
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
    ops.ExpectFiles(counts.sender);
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
      NameSenderLeftOut();
      ops.ExpectFiles(0);
      return Compare();
    }
    DropSenderLeftOut();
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

// The one place a dry run differs in its copies: they are told, not made.
std::unique_ptr<Copies> Run::MakeCopies(VersionsKeeper& keeper) {
  if (remote) {
    // A preview says which files would be kept first, wherever the versions are.
    if (dry() && (far_versions || versions.on()))
      return std::make_unique<PreviewCopies>(ops, Sender(), Recipient(), true);
    std::string local_root = remote->recipient_remote() ? SenderRoot() : RecipientRoot();
    return std::make_unique<RemoteCopies>(
        ops, Sender(), Recipient(),
        remote->link().Copies(local_root, execution, versions.on() ? &keeper : nullptr), !dry());
  }
  if (dry()) return std::make_unique<PreviewCopies>(ops, Sender(), Recipient(), versions.on());
  platform::CopierSettings settings = RunCopierSettings();
  if (versions.on()) settings.keeper = &keeper;
  if (features.copy_hooks) settings.hooks = features.copy_hooks;
  settings.leftover_free = LeftoverFreeBelow(RecipientRoot(), &recipient_leftover_free);
  return std::make_unique<LocalCopies>(ops, Sender(), Recipient(), std::move(settings));
}

// --checksum: the pairs the catalogs call equal are read first, in parallel;
// nullptr without it.
const std::unordered_set<std::string>* Run::CheckContents(
    std::unordered_set<std::string>* differing) {
  if (!features.checksum || ops.GetSyncMode() == SyncMode::kCopyAll) return nullptr;
  if (remote) {
    // Each side hashes its own files; only the hashes cross the wire.
    remote->DifferingContents(
        directory.sender_catalog(), SenderRoot(), directory.recipient_catalog(), RecipientRoot(),
        [this] { return ops.StopRequested(); }, differing);
    return differing;
  }
  std::uint64_t pairs = 0;
  ContentCheckResult checked;
  CheckEqualPairs(
      directory.sender_catalog(), SenderRoot(), directory.recipient_catalog(), RecipientRoot(),
      platform::SystemFileSystems().ResolutionOf(RecipientRoot()), kWorkersForThisMachine, nullptr,
      [this] { return ops.StopRequested(); }, &pairs, &checked);
  differing->insert(checked.differing.begin(), checked.differing.end());
  return differing;
}

// --moves: the missing files the recipient holds elsewhere; nullptr without it.
FoundMoves* Run::FindMovedFiles() {
  if (!features.moves || ops.GetSyncMode() == SyncMode::kCopyAll) return nullptr;
  MoveSearch search;
  search.sender_catalog = directory.sender_catalog();
  search.sender_root = SenderRoot();
  search.recipient_catalog = directory.recipient_catalog();
  search.recipient_root = RecipientRoot();
  search.resolution = platform::SystemFileSystems().ResolutionOf(RecipientRoot());
  for (const auto& [gaps, root, relatives] :
       {std::tuple{&sender_gaps, SenderRoot(), &search.unlisted_sender},
        std::tuple{&recipient_gaps, RecipientRoot(), &search.unlisted_recipient}}) {
    for (const std::string& unlisted : gaps->directories) {
      std::string_view relative = platform::PathBelow(unlisted, root);
      if (!relative.empty()) relatives->emplace_back(relative);
    }
  }
  search.stop = [this] { return ops.StopRequested(); };
  if (remote) {
    // A tree on another machine is read there: only the hashes cross.
    search.far =
        remote->recipient_remote() ? MoveSearch::Far::kRecipient : MoveSearch::Far::kSender;
    if (remote->recipient_remote()) search.resolution = remote->link().resolution();
    RemoteLink& link = remote->link();
    search.request_far_hashes = [&link](const std::vector<std::string>& relatives) {
      link.RequestHashes(relatives);
    };
    search.receive_far_hashes = [&link](std::size_t count) {
      std::vector<std::pair<bool, std::pair<std::uint64_t, std::uint64_t>>> answers;
      for (const FileHash& hash : link.ReceiveHashes(count))
        answers.push_back({hash.read, {hash.low, hash.high}});
      return answers;
    };
  }
  moves.renames = mirror;
  FindMoves(search, &moves);
  return &moves;
}

SyncOutcome Run::Compare() {
  CompareResult result = Pass();
  if (result.stopped) {
    directory.RemoveCatalogs();
    return Stopped(result.copied, result.failed_copies);
  }
  if (mirror) return RemoveWhatTheSenderLacks(result);
  return Close(result);
}

CompareResult Run::Pass() {
  std::unordered_set<std::string> differing;
  PassExtras extras;
  extras.content_differs = CheckContents(&differing);
  extras.moves = FindMovedFiles();
  VersionsKeeper keeper(versions, ops);
  std::unique_ptr<Copies> copies = MakeCopies(keeper);
  // A recipient elsewhere keeps its times as its own side said.
  FixedResolution far_file_systems(remote ? remote->link().resolution()
                                          : platform::TimeResolution::kExact);
  const platform::FileSystemQuery& file_systems =
      remote && remote->recipient_remote()
          ? static_cast<const platform::FileSystemQuery&>(far_file_systems)
          : platform::SystemFileSystems();
  extras.tree_elsewhere = remote != nullptr;
  extras.copy_everything = copy_everything;
  extras.pattern_file_stays = after_deletion && recipient_pattern_file;
  CompareResult result =
      CompareCatalogs(table, ops, directory.sender_catalog().c_str(), chosen.sender_index,
                      directory.recipient_catalog().c_str(), chosen.recipient_index, *copies,
                      {&sender_gaps, &recipient_gaps}, file_systems, extras);
  copies.reset();
  ops.ResetProgress();
  ops.StepProgress();
  return result;
}

// Delete-and-copy-all with a tree on another machine: the side that holds
// the recipient runs the deletion program, then the pass copies every file
// of the sender's catalog over the link.
SyncOutcome Run::RemoteDeleteAndCopyAll() {
  bool push = remote->recipient_remote();
  // A host that is this machine shares its paths: emptying a recipient that
  // holds the sender would destroy the sender's files.
  if (remote->link().OnThisMachine() && RefuseRelatedDirectories(ops, Sender(), Recipient()))
    return SyncOutcome::kStopped;
  if (push) {
    // An unmounted stick leaves an empty mount point, as in a local run.
    if (!platform::DirectoryHasEntries(Sender().Path.c_str())) {
      ShowInformation(ops, kNothingToCopy.Get());
      return SyncOutcome::kStopped;
    }
  } else {
    // The deletion empties the whole tree: all of the sender's comes back.
    remote->link().RequestCatalog(true);
    bool far_closed = false;
    unsigned count =
        remote->link().ReceiveCatalog(directory.sender_catalog(), &sender_gaps, &far_closed);
    if (far_closed) ops.CmOk();
    if (count == 0 || ops.IsClosed()) {
      directory.RemoveCatalogs();
      if (count == 0 && !ops.IsClosed()) ShowInformation(ops, kNothingToCopy.Get());
      return SyncOutcome::kStopped;
    }
  }
  if (!dry() && !AskOkCancel(ops, DeleteAndCopyQuestion())) {
    directory.RemoveCatalogs();
    return SyncOutcome::kCancelled;
  }
  if (!dry() && ops.StopRequested()) {
    directory.RemoveCatalogs();
    return Stopped(0, 0);
  }
  bool failed = false;
  if (push && dry()) {
    // What the deletion would take: the far tree's catalog, but its pattern
    // file and what the rules leave out, named as the local preview names it.
    remote->link().RequestWholeCatalog();
    bool far_closed = false;
    remote->link().ReceiveCatalog(directory.recipient_catalog(), nullptr, &far_closed);
    LoadedCatalog recipient;
    CopyPrograms programs = Programs();
    std::set<std::string> named;
    if (recipient.Load(directory.recipient_catalog(), RecipientRoot())) {
      for (const LoadedCatalog::Record& record : recipient.records()) {
        // The keeping of versions passes over without a word what the
        // deletion program would name.
        bool passed_over = far_versions ? programs.PassedOver(record.relative)
                                        : programs.NamedPassedOver(record.relative, &named);
        if (passed_over || record.relative == kPatternFileName) continue;
        if (far_versions) {
          ops.Report({RunAction::kDelete, record.relative, kKeptAsVersionReason, {}, {}});
          ops.Report({RunAction::kVersion, record.relative, {}, {}, {}});
          continue;
        }
        ops.Report(
            {RunAction::kDelete, record.relative, {}, {}, {record.date, record.time, record.size}});
      }
    }
  } else if (push) {
    failed = !EmptyFarRecipient(remote->link(), ops, &programs);
  } else if (versions.on()) {
    // The deletion program then finds nothing of the tree left to remove.
    RemovalResult kept =
        KeepRecipientContents(ops, RecipientRoot(), exclusions, versions, execution);
    if (kept.stopped) {
      directory.RemoveCatalogs();
      return Stopped(0, 0);
    }
    // A file that could not be kept is not deleted either: it would be lost.
    failed = kept.failed > 0;
    if (!failed && !dry()) failed = !EmptyLocalRecipient();
  } else if (dry()) {
    Programs().ReportDeletions();
  } else {
    failed = !EmptyLocalRecipient();
  }
  if (!dry() && ops.StopRequested()) {
    directory.RemoveCatalogs();
    return StoppedPrograms();
  }
  if (push) {
    left_out.set_root(SenderRoot());
    // The deletion emptied the whole tree: all of the sender's goes there.
    BuildWholeCatalog(ops, directory.sender_catalog().c_str(), chosen.sender_pattern.c_str(),
                      &sender_gaps, &exclusions, &left_out);
    left_out.set_root({});
  }
  // The recipient holds nothing now: every sender file is a creation.
  std::ofstream(directory.recipient_catalog(), std::ios::binary | std::ios::trunc);
  copy_everything = true;
  after_deletion = true;
  ops.ExpectFiles(0);
  programs.copy_ran = true;
  CompareResult result = Pass();
  directory.RemoveCatalogs();
  if (result.stopped) return StoppedPrograms();
  if (dry()) return SyncOutcome::kFinished;
  ops.WorkEnded();
  ShowInformation(ops, DeleteAndCopyDone().Get());
  return failed || result.failed_copies > 0 ? SyncOutcome::kFailures : SyncOutcome::kFinished;
}

// The deletion program on this machine's recipient of a far sender: the far
// root's pattern file is no file here, so every rule goes in one file.
bool Run::EmptyLocalRecipient() {
  CopyPrograms deletion = Programs();
  RulesFile rules;
  std::string err;
  if (!RulesSwitches(exclusions, directory.path() + "/velmar-rules-", SenderRoot(), RecipientRoot(),
                     &rules, &deletion.exclusion_switches, &err)) {
    RunEvent event{RunAction::kFail, Recipient().Path.view(), err, {}, {}};
    event.operation = FailedOperation::kEmpty;
    ops.Report(event);
    return false;
  }
  return deletion.EmptyRecipient();
}

// The second half of a mirror run, once the copies have landed.
SyncOutcome Run::RemoveWhatTheSenderLacks(const CompareResult& result) {
  bool loaded = false;
  // With a tree on another machine its side removes, or tells its directories.
  std::unique_ptr<RemoteRemovals> far;
  std::unique_ptr<SenderDirectories> sender;
  if (remote && remote->recipient_remote())
    far = std::make_unique<RemoteRemovals>(remote->link(), ops, far_versions);
  if (remote && remote->sender_remote())
    sender = std::make_unique<RemoteSenderDirectories>(remote->link(), ops);
  MirrorOutcome outcome =
      MirrorRemovals(ops, directory.sender_catalog(), SenderRoot(), directory.recipient_catalog(),
                     RecipientRoot(), sender_gaps.directories, &versions, features.big_removals,
                     execution, &loaded, &exclusions, &moves.taken(), sender.get(), far.get());
  removed = outcome.removals.removed;
  if (outcome.removals.stopped) {
    directory.RemoveCatalogs();
    return Stopped(result.copied, result.failed_copies);
  }
  // Nothing could be compared for the removals: the run is no clean one.
  if (!loaded) outcome.refused = true;
  return Close(result, &outcome);
}

// The closing sequence of a compared run, the mirror's removals after it
// where there were any: the message, the gaps, the catalogs gone, the dialog
// closed.
SyncOutcome Run::Close(const CompareResult& result, const MirrorOutcome* removals) {
  // A mirror's removals are work of the run too.
  ops.WorkEnded();
  SyncOutcome outcome =
      // A copy-all offer ends without the closing message, as its program does.
      ShowClosing(ops, result, removals,
                  {sender_gaps, recipient_gaps, FeatureLines(), !dry() && !copy_everything});
  directory.RemoveCatalogs();
  ops.CmOk();
  return outcome;
}

}  // namespace

SyncOutcome Synchronize(const SetupTable& table, OperatorServices& ops, ProgramRunner& runner,
                        Execution execution) {
  platform::RunLock lock;
  return Synchronize(table, ops, runner, lock, execution);
}

SyncOutcome Synchronize(const SetupTable& table, OperatorServices& ops, ProgramRunner& runner,
                        platform::RunLock& lock, Execution execution, const RunFeatures& features) {
  ops.StartTally();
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
  // The oldest runs' folders go once this one is done with the versions; a
  // folder that stays is a failure of the run.
  if (!run.Prune() && outcome == SyncOutcome::kFinished) outcome = SyncOutcome::kFailures;
  return outcome;
}

namespace {

// False when an old run's folder could not be removed; its failure is told.
bool Run::Prune() {
  unsigned pruned = 0;
  std::string err;
  if (far_versions && !dry()) {
    if (PruneFarVersions(remote->link(), ops, &err)) return true;
  } else if (dry() || !versions.on() || versions.Prune(&pruned, &err)) {
    return true;
  }
  // The event's views must outlive its report.
  const std::string root = RecipientRoot();
  RunEvent event{RunAction::kFail, root, err, {}, {}};
  event.operation = FailedOperation::kEmpty;
  ops.Report(event);
  return false;
}

SyncOutcome Run::Execute() {
  if (ops.GetSyncMode() == SyncMode::kDeleteAndCopyAll) return DeleteAndCopyAll();

  CatalogCounts counts = BuildCatalogs();
  if (counts.stopped) {
    directory.RemoveCatalogs();
    return StoppedNow();
  }
  if (counts.sender == 0 || counts.recipient == 0 || counts.failed) {
    return FinishWithoutCompare(counts);
  }
  ops.ExpectFiles(counts.sender);
  return Compare();
}

}  // namespace
