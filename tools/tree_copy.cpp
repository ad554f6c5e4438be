// The walk of xcopy: SOURCE's tree into TARGET through held directories,
// the files through the batched copier, each compared with its source
// before it lands.

#include "tools/tree_copy.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/copier.h"
#include "platform/held_directory.h"
#include "platform/path.h"
#include "platform/staging.h"
#include "tools/copy_verify.h"
#include "tools/left_out_entry.h"
#include "tools/result_records.h"
#include "tools/stop_signals.h"
#include "tools/tool_exclusions.h"

namespace tools {
namespace {

using platform::EntryKind;
using platform::EntryStatus;
using platform::HeldDirectory;
using platform::HeldEntry;

// Why a file stays: /-Y asks before it overwrites, and nobody can answer
// while the program runs hidden.
constexpr std::string_view kRecipientExistsReason = "recipient exists";

/// A directory this run has just made holds nothing to ask about.
enum class Fresh { kNo, kYes };

/// One copy handed to the copier and not yet landed or failed, by its tag.
struct StagedCopy {
  std::string relative;
  bool source_is_link = false;
  bool replaces = false;  ///< a file of the target was there before
};

/// A directory this run made, to get its source's mode and times once filled.
struct MadeDirectory {
  std::string relative;
  EntryStatus source;
};

class TreeCopy {
 public:
  TreeCopy(const char* program, const std::string& source, const std::string& target,
           TreeWatch& watch, OverwriteQuestion& question, const ToolRules* exclusions)
      : program_(program),
        source_(source),
        target_(target),
        watch_(watch),
        question_(question),
        exclusions_(exclusions) {}

  /// Copies the whole tree; false when the roots cannot be held.
  bool Run() {
    std::string err;
    if (!HeldDirectory::OpenRoot(source_, &source_root_, &err) ||
        !HeldDirectory::OpenRoot(target_, &target_root_, &err)) {
      Fail(std::string(1, platform::kPathSeparator), err);
      return false;
    }
    platform::CopierSettings settings;
    settings.workers = platform::FileCopier::kWorkersForThisMachine;
    settings.hooks = &watch_.Hooks();
    // /V: a copy is compared with its source while both are open, before it
    // lands; one that differs never replaces its target.
    settings.compare = platform::CompareCopy::kYes;
    // A directory this run made holds no staged copy of an interrupted run.
    settings.leftover_free = [this](const std::string&, std::string_view directory) {
      return made_here_.count(std::string(directory)) > 0;
    };
    // Each copy's record is written as it lands, and it is forgotten then.
    settings.on_landed = [this](std::size_t tag, std::uint64_t size,
                                const platform::FileTime& modification) {
      auto copy = staged_.find(tag);
      if (copy == staged_.end()) return;
      RecordedSource source{modification.seconds, size};
      Landed(copy->second, &source);
      staged_.erase(copy);
    };
    copier_ = std::make_unique<platform::FileCopier>(
        [this](std::size_t tag, const std::string&, const std::string* why) {
          auto copy = staged_.find(tag);
          if (!why || copy == staged_.end()) return;
          Fail(copy->second.relative, *why);
          staged_.erase(copy);
        },
        std::move(settings));
    CopyDirectory(source_root_, target_root_, "", Fresh::kNo);
    bool landed = StopSignal() == 0;
    if (landed) copier_->Finish();
    // Without Finish the copier removes what it staged and did not land.
    copier_.reset();
    if (!landed) CountLanded();
    FinishDirectories();
    return true;
  }

  unsigned long copied() const { return copied_; }
  unsigned long removed() const { return removed_; }
  int failed() const { return failed_; }

 private:
  /// `record` the entry's path below the roots, a directory's ending in a separator.
  void Fail(const std::string& record, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", program_, why.c_str());
    ResultRecords::Get().Add(RunAction::kFail, record, why);
    ++failed_;
  }

  static std::string DirectoryRecord(const std::string& relative) {
    return relative + platform::kPathSeparator;
  }

  void Landed(const StagedCopy& copy, const RecordedSource* source) {
    ++copied_;
    ResultRecords::Get().Add(copy.replaces ? RunAction::kOverwrite : RunAction::kCreate,
                             copy.relative, {}, source);
  }

  void CopyDirectory(const HeldDirectory& from, const HeldDirectory& to,
                     const std::string& relative, Fresh fresh) {
    std::vector<HeldEntry> entries;
    std::string err;
    if (!from.List(&entries, &err)) Fail(DirectoryRecord(relative), err);
    // The files first, then the subdirectories, as the walk that plans the
    // run and the dry run's report go: the records come in their order.
    for (bool directories : {false, true}) {
      for (const HeldEntry& entry : entries) {
        if ((entry.kind == EntryKind::kDirectory) != directories) continue;
        if (StopSignal() != 0) return;
        CopyEntry(from, to, entry, platform::JoinPath(relative, entry.name), fresh);
      }
    }
  }

  void CopyEntry(const HeldDirectory& from, const HeldDirectory& to, const HeldEntry& entry,
                 const std::string& relative, Fresh fresh) {
    const std::string& name = entry.name;
    // A staged copy left by an interrupted run is no file of the tree.
    if (platform::IsOurStagedCopy(name)) return;
    EntryKind kind = entry.kind;
    if (kind == EntryKind::kOther) {
      // The listing did not tell; a FIFO, a socket or a device stays kOther.
      EntryStatus st;
      std::string err;
      if (!from.Status(name, &st, &err)) return Fail(relative, err);
      kind = st.kind;
    }
    if (exclusions_ &&
        Excluded(program_, *exclusions_, relative, kind == EntryKind::kDirectory, from.Shown(name)))
      return;
    switch (kind) {
      case EntryKind::kFile:
        return CopyFile(from, to, name, relative, false, fresh);
      case EntryKind::kDirectory:
        return CopySubdirectory(from, to, name, relative);
      case EntryKind::kLink:
      case EntryKind::kOther:
        return CopyLinkOrLeaveOut(from, to, name, relative, fresh);
      case EntryKind::kMissing:
        return;
    }
  }

  // A link counts as what it points to, but a directory behind a link is not
  // entered: it may lie outside the tree or loop back into it. What is not
  // copied is named, as the scanner names it.
  void CopyLinkOrLeaveOut(const HeldDirectory& from, const HeldDirectory& to,
                          const std::string& name, const std::string& relative, Fresh fresh) {
    LeftOutKind kind;
    std::string detail;
    if (!LeftOutEntryAt(from, name, &kind, &detail)) {
      return CopyFile(from, to, name, relative, true, fresh);
    }
    // Where the records go, the program that started us names the entry.
    ResultRecords& records = ResultRecords::Get();
    if (records.enabled()) {
      records.Add(RunAction::kLeaveOut, relative, LeftOutReason(kind, detail));
      return;
    }
    PrintLeftOut(program_, from.Shown(name), kind, detail);
  }

  void CopyFile(const HeldDirectory& from, const HeldDirectory& to, const std::string& name,
                const std::string& relative, bool source_is_link, Fresh fresh) {
    std::string shown = to.Shown(name);
    EntryStatus existing;
    std::string err;
    if (fresh == Fresh::kNo && !to.Status(name, &existing, &err)) return Fail(relative, err);
    if (existing.kind == EntryKind::kDirectory)
      return Fail(relative, shown + ": a directory stands where the file goes");
    if (existing.kind != EntryKind::kMissing) {
      if (!question_.MayOverwrite(shown)) return Keep(from, name, relative);
      if (StopSignal() != 0) return;
      watch_.Reached(Step::kReplace, to.shown());
      // /R: a read-only target is made writable, then replaced.
      if (existing.kind == EntryKind::kFile &&
          (existing.permissions & platform::kOwnerWrite) == 0 &&
          !MakeWritable(to, name, existing.permissions, &err))
        return Fail(relative, err);
    } else {
      watch_.Reached(Step::kCreate, to.shown());
    }
    watch_.Reached(Step::kRead, from.shown());
    if (StopSignal() != 0) return;
    std::size_t tag = next_tag_++;
    staged_.emplace(tag,
                    StagedCopy{relative, source_is_link, existing.kind != EntryKind::kMissing});
    // The copier reaches both directories anew from the roots, through
    // held directories as well. What it lands meanwhile is told and
    // forgotten, this copy too once it has landed.
    if (!copier_->StageTree(source_, target_, relative, tag, &err)) {
      staged_.erase(tag);
      Fail(relative, err);
      return;
    }
    ResultRecords::Get().Staged(relative);
  }

  /// A file /-Y keeps, told with its source as it stands, when that is a file.
  void Keep(const HeldDirectory& from, const std::string& name, const std::string& relative) {
    ResultRecords& records = ResultRecords::Get();
    if (!records.enabled()) return;
    EntryStatus st;
    std::string err;
    RecordedSource source;
    bool known = from.Status(name, &st, &err) && st.kind == EntryKind::kFile;
    if (known) source = {st.modification.seconds, st.size};
    records.Add(RunAction::kKeep, relative, kRecipientExistsReason, known ? &source : nullptr);
  }

  /// Gives the owner write permission on the file `name` in `to`, reached
  /// without following a link swapped in since its look.
  static bool MakeWritable(const HeldDirectory& to, const std::string& name,
                           std::uint32_t permissions, std::string* err) {
    return to.SetFileMode(name, (permissions & 07777) | platform::kOwnerWrite, err);
  }

  void CopySubdirectory(const HeldDirectory& from, const HeldDirectory& to, const std::string& name,
                        const std::string& relative) {
    watch_.Reached(Step::kList, from.Shown(name));
    HeldDirectory source;
    std::string err;
    std::string record = DirectoryRecord(relative);
    if (!from.OpenChild(name, &source, &err)) return Fail(record, err);
    EntryStatus source_status;
    if (!source.Status(&source_status, &err)) return Fail(record, err);
    EntryStatus there;
    if (!to.Status(name, &there, &err)) return Fail(record, err);
    Fresh fresh = Fresh::kNo;
    if (there.kind == EntryKind::kMissing) {
      if (StopSignal() != 0) return;
      watch_.Reached(Step::kMakeDirectory, to.shown());
      if (!to.MakeDirectory(name, platform::kOwnerAll, &err)) return Fail(record, err);
      made_.push_back({relative, source_status});
      made_here_.insert(relative);
      fresh = Fresh::kYes;
    } else if (there.kind != EntryKind::kDirectory) {
      return Fail(record, to.Shown(name) + ": a file stands where the directory goes");
    }
    HeldDirectory target;
    if (!to.OpenChild(name, &target, &err)) return Fail(record, err);
    CopyDirectory(source, target, relative, fresh);
  }

  /// After a stop before the end, of the copies the copier has not told
  /// of: it lands its batches whole and in the order staged, so the copies
  /// that landed come first and those it removed last. Read back from the
  /// end, the first copy in place marks the boundary.
  void CountLanded() {
    CopyVerifier verifier(source_root_, target_root_);
    auto it = staged_.rbegin();
    EntryStatus st;
    std::string err;
    for (; it != staged_.rend(); ++it) {
      if (verifier.Same(it->second.relative, it->second.source_is_link, &err, &st)) break;
      ++removed_;
    }
    // The boundary's source is known; the reader of the records looks at
    // the others' (few: what two batches hold).
    RecordedSource source{st.modification.seconds, st.size};
    for (bool boundary = true; it != staged_.rend(); ++it, boundary = false)
      Landed(it->second, boundary ? &source : nullptr);
    staged_.clear();
  }

  /// A new directory gets its source's permission bits and last-write time
  /// once it is filled: earlier, a read-only mode would stop the filling and
  /// every new file would move the time. Each is reached anew from the
  /// target root, the deepest first.
  void FinishDirectories() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      HeldDirectory made;
      std::string err;
      std::string record = DirectoryRecord(it->relative);
      if (!target_root_.OpenBelow(it->relative, false, &made, &err)) {
        Fail(record, err);
        continue;
      }
      watch_.Reached(Step::kSetTimes, made.shown());
      if (!made.SetTimes(it->source.access, it->source.modification, &err)) Fail(record, err);
      watch_.Reached(Step::kSetMode, made.shown());
      if (!made.SetMode(it->source.permissions, &err)) Fail(record, err);
    }
  }

  const char* program_;
  const std::string& source_;
  const std::string& target_;
  TreeWatch& watch_;
  OverwriteQuestion& question_;
  const ToolRules* exclusions_;
  HeldDirectory source_root_;
  HeldDirectory target_root_;
  std::unique_ptr<platform::FileCopier> copier_;
  /// The copies staged and not yet told of, in the order staged.
  std::map<std::size_t, StagedCopy> staged_;
  std::size_t next_tag_ = 0;
  std::vector<MadeDirectory> made_;
  std::unordered_set<std::string> made_here_;
  unsigned long copied_ = 0;
  unsigned long removed_ = 0;
  int failed_ = 0;
};

}  // namespace

TreeCopyResult CopyTree(const char* program, const std::string& source, const std::string& target,
                        TreeWatch& watch, OverwriteQuestion& question,
                        const ToolRules* exclusions) {
  TreeCopy copy(program, source, target, watch, question, exclusions);
  TreeCopyResult result;
  result.started = copy.Run();
  result.copied = copy.copied();
  result.removed = copy.removed();
  result.failed = copy.failed();
  return result;
}

}  // namespace tools
