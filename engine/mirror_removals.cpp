// Finding the recipient-only files of a mirror run, asking once, and
// removing them through held directories.

#include "engine/mirror_removals.h"

#include <algorithm>
#include <set>

#include "engine/text_format.h"
#include "platform/files.h"
#include "platform/held_directory.h"
#include "platform/path.h"

namespace {

// "%u" how many files; the first names follow on lines of their own.
constexpr TextPair kRemoveQuestion = {
    "%u Datei(en) des Empfängers sind nicht beim Absender. Entfernen ?",
    "%u files of the recipient are not in the sender. Remove them ?"};
// "%u" the files to go, "%u" the recipient's files.
constexpr TextPair kBigRemoval = {
    "%u von %u Dateien des Empfängers sind nicht beim Absender: mehr als die Hälfte würde "
    "entfernt!\nEs wird nichts entfernt (velmar-cli sync --yes entfernt sie).",
    "%u of %u files of the recipient are not in the sender: more than half would be "
    "removed!\nNothing is removed (velmar-cli sync --yes removes them)."};

constexpr std::size_t kNamesShown = 5;

// Removes one file of the recipient; false with the system's words.
bool RemoveOne(const platform::HeldDirectory& root, std::string_view relative,
               KeptVersions* versions, bool* kept, std::string* err) {
  *kept = false;
  std::string_view parent_path = platform::ParentPath(relative);
  std::string_view name = platform::LastName(relative);
  platform::HeldDirectory below;
  const platform::HeldDirectory* parent = &root;
  if (!parent_path.empty()) {
    if (!root.OpenBelow(parent_path, false, &below, err)) return false;
    parent = &below;
  }
  platform::EntryStatus status;
  if (!parent->Status(name, &status, err)) return false;
  if (status.kind == platform::EntryKind::kMissing) return true;  // gone already
  if (status.kind == platform::EntryKind::kDirectory) {
    *err = parent->Shown(name) + ": a directory where the catalog had a file";
    return false;
  }
  if (versions && versions->on()) {
    if (!versions->Keep(*parent, name, relative, err)) return false;
    *kept = true;
    return true;
  }
  return parent->RemoveFile(name, err);
}

// A removal that went into the versions folder is a kept version as well.
void ReportRemoval(OperatorServices& ops, std::string_view relative, bool kept) {
  ops.Report(
      {RunAction::kDelete, relative, kept ? kKeptAsVersionReason : std::string_view(), {}, {}});
  // A kept file gives two events for one path, first kDelete and then kVersion, so a listener that
  // counts events must not add the two together as files.
  if (kept) ops.Report({RunAction::kVersion, relative, {}, {}, {}});
}

// Every directory above `relative`, the deepest first in the set's order.
void AddParents(std::string_view relative, std::set<std::string>* directories) {
  // The root ("/"), where a path would begin with one, is its own parent.
  for (std::string_view parent = platform::ParentPath(relative);
       !parent.empty() && parent.size() < relative.size() && parent != "/";
       parent = platform::ParentPath(parent)) {
    directories->insert(std::string(parent));
  }
}

}  // namespace

platform::EntryKind ListedKind(const platform::HeldDirectory& directory,
                               const platform::HeldEntry& entry) {
  platform::EntryStatus status;
  if (entry.kind == platform::EntryKind::kOther && directory.Status(entry.name, &status, nullptr))
    return status.kind;
  return entry.kind;
}

// Takes each recipient record whose path Find does not know in the sender. The paths are copied
// into strings, so the list does not depend on the catalogs staying loaded.
std::vector<std::string> RecipientOnlyFiles(const LoadedCatalog& sender,
                                            const LoadedCatalog& recipient) {
  std::vector<std::string> only;
  for (const LoadedCatalog::Record& record : recipient.records()) {
    if (!sender.Find(record.relative)) only.emplace_back(record.relative);
  }
  return only;
}

// The count covers the whole list, the names only its start: seven files give five names and a
// line of dots, five files give five names and no dots. The names come in the caller's order,
// which is why MirrorRemovals sorts before asking.
std::string RemovalQuestion(const std::vector<std::string>& relatives) {
  std::string text = FormatText(kRemoveQuestion.Get(), static_cast<unsigned>(relatives.size()));
  for (std::size_t i = 0; i < relatives.size() && i < kNamesShown; ++i) text += "\n" + relatives[i];
  if (relatives.size() > kNamesShown) text += "\n...";
  return text;
}

std::string BigRemovalRefusal(std::size_t removals, std::size_t recipient_files) {
  return FormatText(kBigRemoval.Get(), static_cast<unsigned>(removals),
                    static_cast<unsigned>(recipient_files));
}

bool IsBigRemoval(std::size_t removals, std::size_t recipient_files) {
  // Doubling avoids the rounding of a division. Exactly half is still allowed: 5 of 10 gives 10 >
  // 10, false, while 6 of 10 gives 12 > 10, true. With an odd total, 2 of 5 passes and 3 of 5 is
  // big.
  return removals * 2 > recipient_files;
}

bool LocalSenderDirectories::Holds(std::string_view relative) {
  return platform::PathExists(platform::JoinPath(root_, relative));
}

RemovalResult RemoveRecipientOnly(OperatorServices& ops, const std::string& recipient_root,
                                  const std::string& sender_root,
                                  const std::vector<std::string>& relatives, KeptVersions* versions,
                                  Execution execution, SenderDirectories* sender) {
  LocalSenderDirectories here(sender_root);
  if (!sender) sender = &here;
  RemovalResult result;
  bool keeping = versions && versions->on();
  if (execution == Execution::kDryRun) {
    for (const std::string& relative : relatives) {
      ReportRemoval(ops, relative, keeping);
      ++result.removed;
    }
    return result;
  }
  platform::HeldDirectory root;
  std::string err;
  if (!platform::HeldDirectory::OpenRoot(recipient_root, &root, &err)) {
    result.failed = static_cast<unsigned>(relatives.size());
    if (!relatives.empty()) result.first_failed = platform::JoinPath(recipient_root, relatives[0]);
    RunEvent event{RunAction::kFail, recipient_root, err, {}, {}};
    ops.Report(event);
    return result;
  }
  std::set<std::string> emptied;
  for (const std::string& relative : relatives) {
    if (ops.StopRequested()) {
      result.stopped = true;
      break;
    }
    bool kept = false;
    err.clear();
    if (!platform::StaysInsideTree(relative) || !RemoveOne(root, relative, versions, &kept, &err)) {
      if (err.empty()) err = "path leaves the entry's directory";
      if (result.failed++ == 0) result.first_failed = platform::JoinPath(recipient_root, relative);
      ops.Report({RunAction::kFail, relative, err, {}, {}});
      continue;
    }
    ++result.removed;
    if (kept) ++result.kept;
    ReportRemoval(ops, relative, kept);
    AddParents(relative, &emptied);
  }
  // The deepest first, so a parent is tried once its children have gone; a
  // directory that still holds anything (a file left out of the catalogs)
  // stays, and so does one the sender has.
  std::vector<std::string> directories(emptied.begin(), emptied.end());
  std::sort(directories.begin(), directories.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& directory : directories) {
    if (sender->Holds(directory)) continue;
    std::string_view parent_path = platform::ParentPath(directory);
    platform::HeldDirectory below;
    const platform::HeldDirectory* parent = &root;
    if (!parent_path.empty()) {
      if (!root.OpenBelow(parent_path, false, &below, nullptr)) continue;
      parent = &below;
    }
    parent->RemoveDirectory(platform::LastName(directory), nullptr);
  }
  return result;
}

namespace {

// The walk for the empty directories a mirror removes.
struct EmptyDirectories {
  SenderDirectories& sender;
  const std::vector<std::string>& unknown;
  const Exclusions* exclusions;
  Execution execution;
  /// For a dry run: the files the removals would have taken.
  const std::set<std::string>& going;

  // Removes the empty directories below `directory` (at `relative`) that the
  // sender lacks, the deepest first; true when nothing stays in `directory`.
  bool Below(const platform::HeldDirectory& directory, const std::string& relative) {
    std::vector<platform::HeldEntry> entries;
    if (!directory.List(&entries, nullptr)) return false;
    bool empty = true;
    for (const platform::HeldEntry& entry : entries) {
      std::string path = platform::JoinPath(relative, entry.name);
      if (ListedKind(directory, entry) != platform::EntryKind::kDirectory) {
        if (going.count(path) == 0) empty = false;
        continue;
      }
      if (!Removable(path) || !Gone(directory, entry.name, path)) empty = false;
    }
    return empty;
  }

  // A directory the scans never enter, one a rule keeps, one the sender
  // has, and one whose sender side is not known stay.
  bool Removable(const std::string& path) const {
    if (platform::LastName(path).front() == '.') return false;
    if (exclusions && exclusions->Excluding(path, true)) return false;
    for (const std::string& d : unknown) {
      if (path == d || !platform::PathBelow(path, d).empty()) return false;
    }
    return true;
  }

  bool Gone(const platform::HeldDirectory& parent, const std::string& name,
            const std::string& path) {
    platform::HeldDirectory child;
    if (!parent.OpenChild(name, &child, nullptr)) return false;
    bool empty = Below(child, path);
    if (!empty || sender.Holds(path)) return false;
    // As the deletion program's, a directory's removal is no event: runs
    // count and name files.
    return execution == Execution::kDryRun || parent.RemoveDirectory(name, nullptr);
  }
};

// The empty directories of a far recipient, by the walk's rules: the far
// side lists those that hold no file, this side keeps what a rule, a dot
// or the sender keeps, and every directory above a kept one.
void RemoveFarEmptyDirectories(const EmptyDirectories& walk, FarRemovals& far) {
  std::vector<std::string> found = far.FileFreeDirectories();
  std::sort(found.begin(), found.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::set<std::string> stays;
  std::vector<std::string> going;
  for (const std::string& directory : found) {
    if (stays.count(directory) == 0 && walk.Removable(directory) && !walk.sender.Holds(directory)) {
      going.push_back(directory);
      continue;
    }
    AddParents(directory, &stays);
  }
  if (!going.empty()) far.RemoveDirectories(going);
}

// The directories the removed files leave, as RemoveRecipientOnly removes them.
void RemoveFarParents(const std::vector<std::string>& relatives, SenderDirectories& sender,
                      FarRemovals& far) {
  std::set<std::string> emptied;
  for (const std::string& relative : relatives) AddParents(relative, &emptied);
  std::vector<std::string> directories;
  for (const std::string& directory : emptied) {
    if (!sender.Holds(directory)) directories.push_back(directory);
  }
  std::sort(directories.begin(), directories.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  if (!directories.empty()) far.RemoveDirectories(directories);
}

}  // namespace

MirrorOutcome MirrorRemovals(OperatorServices& ops, const std::string& sender_catalog,
                             const std::string& sender_root, const std::string& recipient_catalog,
                             const std::string& recipient_root,
                             const std::vector<std::string>& unlisted_sender_directories,
                             KeptVersions* versions, bool big_removals, Execution execution,
                             bool* loaded, const Exclusions* exclusions,
                             const std::unordered_set<std::string>* moved_away,
                             SenderDirectories* sender_directories, FarRemovals* far) {
  LocalSenderDirectories here(sender_root);
  SenderDirectories* held = sender_directories ? sender_directories : &here;
  MirrorOutcome outcome;
  LoadedCatalog sender;
  LoadedCatalog recipient;
  *loaded =
      sender.Load(sender_catalog, sender_root) && recipient.Load(recipient_catalog, recipient_root);
  if (!*loaded) return outcome;
  std::vector<std::string> unknown;
  for (const std::string& directory : unlisted_sender_directories) {
    std::string_view relative = platform::PathBelow(directory, sender_root);
    if (!relative.empty()) unknown.emplace_back(relative);
  }
  std::vector<std::string> only;
  for (std::string& relative : RecipientOnlyFiles(sender, recipient)) {
    // The recipient's pattern file is its word on what stays, not a stale file.
    if (relative == kPatternFileName) continue;
    if (moved_away && moved_away->count(relative)) continue;
    bool below_unknown = std::any_of(unknown.begin(), unknown.end(), [&](const std::string& d) {
      return !platform::PathBelow(relative, d).empty();
    });
    if (!below_unknown) only.push_back(std::move(relative));
  }
  // The question names the first few in the order a listing would show them.
  std::sort(only.begin(), only.end());
  outcome.candidates = static_cast<unsigned>(only.size());
  auto remove_empty = [&] {
    std::set<std::string> going;
    if (execution == Execution::kDryRun) {
      going.insert(only.begin(), only.end());
      if (moved_away) going.insert(moved_away->begin(), moved_away->end());
    }
    EmptyDirectories walk{*held, unknown, exclusions, execution, going};
    if (outcome.removals.stopped) return;
    // A directory's removal is no event: a preview of a far tree has nothing to show.
    if (far) {
      if (execution == Execution::kReal) RemoveFarEmptyDirectories(walk, *far);
      return;
    }
    platform::HeldDirectory root;
    if (!platform::HeldDirectory::OpenRoot(recipient_root, &root, nullptr)) return;
    walk.Below(root, "");
  };
  if (only.empty()) {
    remove_empty();
    return outcome;
  }
  if (!big_removals && IsBigRemoval(only.size(), recipient.records().size())) {
    outcome.refused = true;
    ops.ShowPrompt(BigRemovalRefusal(only.size(), recipient.records().size()).c_str(),
                   kErrorCaption.Get(), false);
    return outcome;
  }
  if (execution == Execution::kReal &&
      ops.ShowPrompt(RemovalQuestion(only).c_str(), kMessageCaption.Get(), true) != kAnswerOk) {
    outcome.cancelled = true;
    return outcome;
  }
  if (far && execution == Execution::kReal) {
    outcome.removals = far->RemoveFiles(only);
    RemoveFarParents(only, *held, *far);
  } else if (far && far->KeepsVersions()) {
    for (const std::string& relative : only) ReportRemoval(ops, relative, true);
    outcome.removals.removed = outcome.removals.kept = static_cast<unsigned>(only.size());
  } else {
    outcome.removals =
        RemoveRecipientOnly(ops, recipient_root, sender_root, only, versions, execution, held);
  }
  remove_empty();
  return outcome;
}

namespace {

// Moves the file `name` of `parent` (at `relative`) into the versions, or
// each file a directory holds, the directory going once emptied.
void KeepEntry(OperatorServices& ops, const platform::HeldDirectory& parent,
               const std::string& name, const std::string& relative, bool is_directory,
               const Exclusions& exclusions, KeptVersions& versions, Execution execution,
               RemovalResult* result) {
  if (exclusions.Excluding(relative, is_directory)) return;
  if (is_directory) {
    // File by file, so that each is told, and what a rule leaves out below stays.
    platform::HeldDirectory directory;
    std::string err;
    std::vector<platform::HeldEntry> entries;
    if (!parent.OpenChild(name, &directory, &err) || !directory.List(&entries, &err)) {
      if (result->failed++ == 0) result->first_failed = parent.Shown(name);
      ops.Report({RunAction::kFail, relative, err, {}, {}});
      return;
    }
    for (const platform::HeldEntry& entry : entries) {
      platform::EntryStatus status;
      if (!directory.Status(entry.name, &status, nullptr)) continue;
      KeepEntry(ops, directory, entry.name, platform::JoinPath(relative, entry.name),
                status.kind == platform::EntryKind::kDirectory, exclusions, versions, execution,
                result);
    }
    if (execution == Execution::kReal) parent.RemoveDirectory(name, nullptr);
    return;
  }
  if (execution == Execution::kDryRun) {
    ++result->removed;
    ++result->kept;
    ReportRemoval(ops, relative, true);
    return;
  }
  std::string err;
  if (!versions.Keep(parent, name, relative, &err)) {
    if (result->failed++ == 0) result->first_failed = parent.Shown(name);
    ops.Report({RunAction::kFail, relative, err, {}, {}});
    return;
  }
  ++result->removed;
  ++result->kept;
  ReportRemoval(ops, relative, true);
}

}  // namespace

RemovalResult KeepRecipientContents(OperatorServices& ops, const std::string& recipient_root,
                                    const Exclusions& exclusions, KeptVersions& versions,
                                    Execution execution) {
  RemovalResult result;
  platform::HeldDirectory root;
  std::string err;
  std::vector<platform::HeldEntry> entries;
  if (!platform::HeldDirectory::OpenRoot(recipient_root, &root, &err) ||
      !root.List(&entries, &err)) {
    result.failed = 1;
    result.first_failed = recipient_root;
    ops.Report({RunAction::kFail, recipient_root, err, {}, {}});
    return result;
  }
  for (const platform::HeldEntry& entry : entries) {
    if (entry.name == kVersionsFolderName || entry.name == kPatternFileName) continue;
    if (ops.StopRequested()) {
      result.stopped = true;
      break;
    }
    platform::EntryStatus status;
    if (!root.Status(entry.name, &status, nullptr)) continue;
    KeepEntry(ops, root, entry.name, entry.name, status.kind == platform::EntryKind::kDirectory,
              exclusions, versions, execution, &result);
  }
  return result;
}
