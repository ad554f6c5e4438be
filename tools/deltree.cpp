// deltree /Y "DIR/." : removes everything inside DIR and keeps DIR itself.
//
// Every directory below DIR is reached from DIR's descriptor and held while
// it is emptied; a link is removed, never what it points to, and a link that
// turns up where a directory was is refused and reported, so the deletion
// cannot leave DIR. SIGINT, SIGTERM and SIGHUP stop it before the next
// removal. /IGNORE:FILE and /IGNORE-PATTERN:PATTERN (ours, before the
// directory) leave in place what a run's pattern files exclude, and the
// directories that hold it. Exit status 0 when DIR holds nothing else
// afterwards, 1 when anything remains, 2 for a command line other than the
// one above, 128 + the signal's number when a signal stopped it.

#include "tools/deltree.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/held_directory.h"
#include "platform/path.h"
#include "tools/result_records.h"
#include "tools/stop_signals.h"
#include "tools/tool_exclusions.h"
#include "tools/tool_text.h"

namespace tools {
namespace {

using platform::EntryKind;
using platform::EntryStatus;
using platform::HeldDirectory;
using platform::HeldEntry;

constexpr std::string_view kUsage = "usage: deltree /Y \"DIRECTORY/.\"\n";
constexpr std::string_view kHere = "/.";

constexpr ToolText kStopped = {
    "deltree: durch %s abgebrochen: %lu Einträge gelöscht, der Rest von %s blieb unverändert.\n",
    "deltree: stopped by %s: %lu entries removed, the rest of %s was left as it is.\n"};

class Removal {
 public:
  Removal(TreeWatch& watch, const ToolRules& exclusions) : watch_(watch), exclusions_(exclusions) {}

  /// Removes everything inside `dir`, which lies at `relative` below the
  /// root, that no pattern excludes; false when an excluded entry stays inside.
  bool Empty(const HeldDirectory& dir, const std::string& relative) {
    // Removing an entry needs write access to the directory that holds it,
    // and listing it read access.
    EntryStatus own;
    std::string err;
    if (dir.Status(&own, &err) && (own.permissions & platform::kOwnerAll) != platform::kOwnerAll) {
      watch_.Reached(Step::kSetMode, dir.shown());
      if (!dir.SetMode(own.permissions | platform::kOwnerAll, &err))
        Fail(DirectoryRecord(relative), err);
    }
    // The names are read before anything is removed: removing while reading
    // may make some file systems skip entries.
    std::vector<HeldEntry> entries;
    if (!dir.List(&entries, &err)) Fail(DirectoryRecord(relative), err);
    bool emptied = true;
    for (const HeldEntry& entry : entries) {
      if (StopSignal() != 0) return emptied;
      if (!RemoveEntry(dir, entry.name, platform::JoinPath(relative, entry.name))) emptied = false;
    }
    return emptied;
  }

  int failures() const { return failures_; }
  unsigned long removed() const { return removed_; }

 private:
  void Fail(const std::string& record, const std::string& why) {
    std::fprintf(stderr, "deltree: %s\n", why.c_str());
    ResultRecords::Get().Add(RunAction::kFail, record, why);
    ++failures_;
  }

  /// A directory's record ends in a separator, the root's is the separator.
  static std::string DirectoryRecord(const std::string& relative) {
    return relative + platform::kPathSeparator;
  }

  void Removed(const std::string& record) {
    ++removed_;
    ResultRecords::Get().Add(RunAction::kDelete, record);
  }

  // False when an excluded entry stays at or below `name`.
  bool RemoveEntry(const HeldDirectory& dir, const std::string& name, const std::string& relative) {
    EntryStatus st;
    std::string err;
    if (!dir.Status(name, &st, &err)) {
      Fail(relative, err);
      return true;
    }
    if (st.kind == EntryKind::kMissing) return true;
    if (Excluded("deltree", exclusions_, relative, st.kind == EntryKind::kDirectory,
                 dir.Shown(name)))
      return false;
    if (st.kind != EntryKind::kDirectory) {
      watch_.Reached(Step::kRemove, dir.shown());
      if (StopSignal() != 0) return true;
      if (dir.RemoveFile(name, &err)) {
        Removed(relative);
      } else if (StillThere(dir, name)) {
        Fail(relative, err);
      }
      return true;
    }
    std::string record = DirectoryRecord(relative);
    watch_.Reached(Step::kList, dir.Shown(name));
    HeldDirectory child;
    if (!dir.OpenChild(name, &child, &err)) {
      Fail(record, err);
      return true;
    }
    // A directory that keeps an excluded entry stays, and is no failure.
    if (!Empty(child, relative)) return false;
    if (StopSignal() != 0) return true;
    watch_.Reached(Step::kRemove, dir.shown());
    if (StopSignal() != 0) return true;
    // What was emptied is the directory held; a link put in its place since
    // is not what this removal is for.
    if (!dir.Status(name, &st, &err)) {
      Fail(record, err);
      return true;
    }
    if (st.kind == EntryKind::kLink) {
      Fail(record, dir.Shown(name) + ": a link where a directory was");
      return true;
    }
    if (dir.RemoveDirectory(name, &err)) {
      Removed(record);
    } else if (StillThere(dir, name)) {
      Fail(record, err);
    }
    return true;
  }

  /// Someone else may remove an entry first; that is no failure.
  static bool StillThere(const HeldDirectory& dir, const std::string& name) {
    EntryStatus st;
    return !dir.Status(name, &st, nullptr) || st.kind != EntryKind::kMissing;
  }

  TreeWatch& watch_;
  const ToolRules& exclusions_;
  int failures_ = 0;
  unsigned long removed_ = 0;
};

bool IsEmpty(const HeldDirectory& dir) {
  std::vector<HeldEntry> entries;
  return dir.List(&entries, nullptr) && entries.empty();
}

}  // namespace

int RunDeltree(int argc, char** argv, TreeWatch& watch) {
  ToolRules exclusions;
  std::string unread;
  if (!TakeExclusionSwitches(&argc, argv, &exclusions, &unread)) {
    std::fprintf(stderr, "deltree: %s\n", unread.c_str());
    return 2;
  }
  std::string_view target = argc == 3 ? argv[2] : "";
  if (argc != 3 || std::string_view(argv[1]) != "/Y" || target.size() < kHere.size() ||
      target.substr(target.size() - kHere.size()) != kHere) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  CatchStopSignals();
  platform::StopWhenParentEnds();
  // "DIR/." names DIR itself; "/." alone is the root.
  std::string directory(target.substr(0, target.size() - kHere.size() + 1));
  if (directory.size() > 1) directory.pop_back();

  HeldDirectory root;
  std::string err;
  if (!HeldDirectory::OpenRoot(directory, &root, &err)) {
    std::fprintf(stderr, "deltree: %s\n", err.c_str());
    return 1;
  }
  EntryStatus before;
  bool known = root.Status(&before, nullptr);
  Removal removal(watch, exclusions);
  bool emptied = removal.Empty(root, "");
  // The directory itself stays as it was, its permissions included.
  if (known) root.SetMode(before.permissions, nullptr);
  if (int signal = StopSignal(); signal != 0) {
    std::fprintf(stderr, kStopped.Get(), StopSignalName(signal), removal.removed(),
                 directory.c_str());
    return StoppedStatus(signal);
  }
  if (removal.failures() > 0 || (emptied && !IsEmpty(root))) return 1;
  return 0;
}

}  // namespace tools
