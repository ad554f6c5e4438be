// The serving side's removals: a mirror's files and empty directories, the
// deletion program, and which directories a sender holds.
#include "engine/serve_removals.h"

#include <cstdint>
#include <vector>

#include "engine/copy_programs.h"
#include "engine/exclusions.h"
#include "engine/kept_versions.h"
#include "engine/mirror_removals.h"
#include "engine/moves.h"
#include "engine/remote_files.h"
#include "engine/rules_file.h"
#include "engine/run_exclusions.h"
#include "engine/serve_operator.h"
#include "platform/path.h"

namespace {

// Carries out, on the machine that holds the tree, what the near side asks for beyond streamed
// copies, and answers through `tree.out`. `Handle` decodes a frame, works out whether the tree may
// be changed, and hands the rest of the payload to a helper that reads it, acts and writes the
// answer. Paths off the wire are tested by `StaysBelow` before they reach the disk, and the
// changing requests also test `IsOwnEntry`. `kVersions` has to come before the removals, renames
// and emptying whose files are to be kept, since it sets up the `versions_` and `keeper_` they
// share.
constexpr char kOwnFileReason[] = "the recipient's own file: never removed";
constexpr char kLeavesRootReason[] = "path leaves the entry's directory";
/// Texts a kFileFree frame holds at most.
constexpr std::size_t kNamesPerFrame = 2048;

// The empty test comes first because `front()` needs a character. A NUL is refused because a call
// taking a C string would stop there and act on another path than the one tested.
bool StaysBelow(std::string_view relative) {
  return !relative.empty() && relative.front() != platform::kPathSeparator &&
         relative.find('\0') == std::string_view::npos && platform::StaysInsideTree(relative);
}

// The recipient's pattern file and versions folder are its own, whatever
// the near side asks.
bool IsOwnEntry(std::string_view relative) {
  // Without a separator `find` gives npos and the whole text is the first part. So the versions
  // folder matches together with everything below it, while the pattern file matches only directly
  // in the root: the same name in a subdirectory is an ordinary file.
  std::string_view first = relative.substr(0, relative.find(platform::kPathSeparator));
  return relative == kPatternFileName || first == kVersionsFolderName;
}

std::vector<std::string> ReadTexts(PayloadReader& in) {
  std::vector<std::string> texts;
  std::uint32_t count = in.U32();
  // The count comes off the wire, so `bad()` is asked before each read: a count larger than the
  // payload ends the loop instead of running on to that number.
  for (std::uint32_t i = 0; i < count && !in.bad(); ++i) texts.push_back(in.Text());
  return texts;
}

/// Every directory below `directory` that holds nothing but such directories,
/// those below first; true when `directory` itself is one.
bool FindFileFree(const platform::HeldDirectory& directory, const std::string& relative,
                  ServeOperator& ops, std::vector<std::string>* found) {
  std::vector<platform::HeldEntry> entries;
  // A stop or a directory that cannot be listed counts as "holds files", so nothing unknown is
  // offered for removal; the answer then spreads to every directory above it.
  if (ops.StopRequested() || !directory.List(&entries, nullptr)) return false;
  bool free = true;
  for (const platform::HeldEntry& entry : entries) {
    std::string path = platform::JoinPath(relative, entry.name);
    platform::HeldDirectory child;
    // The order matters: only a listed directory is opened, and only an opened one is searched.
    // Any file, own entry or failed opening makes this directory not free.
    if (ListedKind(directory, entry) != platform::EntryKind::kDirectory || IsOwnEntry(path) ||
        !directory.OpenChild(entry.name, &child, nullptr) ||
        !FindFileFree(child, path, ops, found)) {
      // The loop goes on, so free siblings are still found. With an empty `a/b` beside the file
      // `a/c.txt`, `a/b` is listed and `a` is not.
      free = false;
      continue;
    }
    // Pushed after the recursion has pushed what lies below, so `a/b` stands before `a` and
    // removal in list order meets each directory already emptied.
    found->push_back(path);
  }
  return free;
}

void RemoveFiles(const ServedTree& tree, ServeOperator& ops, PayloadReader& in,
                 KeptVersions* versions) {
  std::vector<std::string> relatives = ReadTexts(in);
  std::vector<std::string> removable;
  RemovalResult refused;
  for (std::string& relative : relatives) {
    if (StaysBelow(relative) && !IsOwnEntry(relative)) {
      removable.push_back(std::move(relative));
      continue;
    }
    // Only the first refusal leaves its path; later ones just raise the count.
    if (refused.failed++ == 0) refused.first_failed = platform::JoinPath(tree.root, relative);
    ops.Report({RunAction::kFail,
                relative,
                IsOwnEntry(relative) ? kOwnFileReason : kLeavesRootReason,
                {},
                {}});
  }
  // The near side removes the directories the files leave: it knows the sender's.
  class HoldsAll : public SenderDirectories {
    bool Holds(std::string_view) override { return true; }
  } holds_all;
  RemovalResult result = RemoveRecipientOnly(ops, tree.root, tree.root, removable, versions,
                                             Execution::kReal, &holds_all);
  // Must come before the counts are added: it asks whether the removal itself had no failure. With
  // 2 refused and 0 failed, the first refused path is reported along with a count of 2; after the
  // addition the test would be false and the path lost.
  if (refused.failed > 0 && result.failed == 0) result.first_failed = refused.first_failed;
  result.failed += refused.failed;
  tree.out.Write(FrameType::kFilesRemoved, PayloadWriter()
                                               .U32(result.removed)
                                               .U32(result.failed)
                                               .Text(result.first_failed)
                                               .U8(result.stopped ? 1 : 0)
                                               .U32(result.kept)
                                               .bytes());
}

void ListFileFree(const ServedTree& tree, ServeOperator& ops) {
  std::vector<std::string> found;
  FindFileFree(tree.held_root, "", ops, &found);
  std::size_t at = 0;
  // The body runs once even for an empty list, so the near side still gets a frame marked as the
  // last. 5000 names go out as 2048, 2048 and 904, flagged 0, 0 and 1; exactly 2048 make one frame
  // flagged 1.
  do {
    std::size_t end = std::min(found.size(), at + kNamesPerFrame);
    PayloadWriter answer;
    answer.U8(end == found.size() ? 1 : 0).U32(static_cast<std::uint32_t>(end - at));
    for (; at < end; ++at) answer.Text(found[at]);
    tree.out.Write(FrameType::kFileFree, answer.bytes());
  } while (at < found.size());
}

void RemoveDirectories(const ServedTree& tree, PayloadReader& in) {
  // Goes in the order sent, so a directory has to come after those below it. Refused or failed
  // entries are passed over without a report; the answer `Handle` sends carries no counts.
  for (const std::string& directory : ReadTexts(in)) {
    if (!StaysBelow(directory) || IsOwnEntry(directory)) continue;
    std::string_view parent_path = platform::ParentPath(directory);
    // Declared outside the `if` because `parent` may point to it until the removal below.
    platform::HeldDirectory below;
    const platform::HeldDirectory* parent = &tree.held_root;
    if (!parent_path.empty()) {
      if (!tree.held_root.OpenBelow(parent_path, false, &below, nullptr)) continue;
      parent = &below;
    }
    parent->RemoveDirectory(platform::LastName(directory), nullptr);
  }
}

void HasDirectories(const ServedTree& tree, PayloadReader& in) {
  std::vector<std::string> directories = ReadTexts(in);
  PayloadWriter answer;
  answer.U32(static_cast<std::uint32_t>(directories.size()));
  // Writes one byte for each name asked, in the same order. A refused path gets 0 rather than
  // being skipped, or the later answers would shift to the wrong names.
  for (const std::string& directory : directories) {
    bool held = false;
    std::string_view parent_path = platform::ParentPath(directory);
    platform::HeldDirectory below;
    const platform::HeldDirectory* parent = &tree.held_root;
    platform::EntryStatus status;
    if (StaysBelow(directory) &&
        (parent_path.empty() || tree.held_root.OpenBelow(parent_path, false, &below, nullptr))) {
      if (!parent_path.empty()) parent = &below;
      // Whatever stands under that name counts as held, not only a directory; a status that cannot
      // be read counts as not held.
      held = parent->Status(platform::LastName(directory), &status, nullptr) &&
             status.kind != platform::EntryKind::kMissing;
    }
    answer.U8(held ? 1 : 0);
  }
  tree.out.Write(FrameType::kHeldDirectories, answer.bytes());
}

}  // namespace

// The deletion program, as a local run starts it on its own recipient, the
// tree moved into the kept versions first where those are on; its records
// come back as events.
void ServedRecipient::Empty(const ServedTree& tree, ServeOperator& ops) {
  bool emptied = true;
  ProgramsTally tally;
  if (versions()) {
    RemovalResult kept =
        KeepRecipientContents(ops, tree.root, tree.rules, versions_, Execution::kReal);
    // A file that could not be kept is not deleted either: it would be lost.
    emptied = !kept.stopped && kept.failed == 0;
  }
  if (emptied) {
    // Stays blank: only the deletion is run here, and the rules below get the recipient's root in
    // the sender's place too.
    SetupEntry sender;
    SetupEntry recipient;
    recipient.Path.Assign(tree.root);
    SystemProgramRunner runner;
    CopyPrograms programs{ops, runner, sender, recipient, Execution::kReal, &tally};
    // The run's rules, some read on the near side, reach the program as one
    // file; the versions folder stays, as the local run's switches keep it.
    RulesFile rules;
    std::string err;
    // The switches must be filled in before `EmptyRecipient` runs. If they cannot be made the
    // deletion is not started, as it would run without the rules and take what they protect.
    emptied = RulesSwitches(tree.rules, tree.work_directory + "/rules-", tree.root, tree.root,
                            &rules, &programs.exclusion_switches, &err);
    if (!emptied) {
      RunEvent event{RunAction::kFail, tree.root, err, {}, {}};
      event.operation = FailedOperation::kEmpty;
      ops.Report(event);
    } else {
      emptied = programs.EmptyRecipient();
    }
  }
  tree.out.Write(FrameType::kEmptied, PayloadWriter()
                                          .U8(emptied ? 1 : 0)
                                          .U8(tally.deletion_ran ? 1 : 0)
                                          .U32(tally.removed)
                                          .bytes());
}

void ServedRecipient::OpenVersions(const ServedTree& tree) {
  // A member rather than `Handle`'s own operator, which is gone when the frame is done, while the
  // keeper goes on reporting during later landings.
  keeper_ops_ = std::make_unique<ServeOperator>(tree.out, tree.in, true);
  // Its messages (another user's folder passed over, one that cannot be
  // used) are shown on the near side as a local run shows them.
  bool usable = OpenRunVersions(*keeper_ops_, tree.root, &versions_);
  if (usable && versions_.on()) {
    keeper_ = std::make_unique<VersionsKeeper>(versions_, *keeper_ops_);
    // The landing gets a bare pointer; `keeper_` stays the owner and must outlive the landing's
    // use of it.
    tree.landing->set_keeper(keeper_.get());
  }
  tree.out.Write(FrameType::kVersionsOpened, PayloadWriter()
                                                 .U8(usable ? 1 : 0)
                                                 .U8(versions_.on() ? 1 : 0)
                                                 .U8(versions_.settings().mirror ? 1 : 0)
                                                 .bytes());
}

bool ServedRecipient::Handle(const ServedTree& tree, const Frame& frame) {
  PayloadReader in(frame.payload);
  ServeOperator ops(tree.out, tree.in, true);
  // Both are needed: the tree is the recipient, and the landing exists, which it does only under
  // the run lock.
  bool may_change = tree.recipient && tree.landing;
  switch (frame.type) {
    case FrameType::kRemoveFiles:
      if (!may_change) {
        // Same layout as the answer of `RemoveFiles`: the reason takes the place of the first
        // failed path, and the stopped flag is set.
        tree.out.Write(
            FrameType::kFilesRemoved,
            PayloadWriter().U32(0).U32(0).Text("the far tree is not locked").U8(1).U32(0).bytes());
        return true;
      }
      RemoveFiles(tree, ops, in, versions());
      return true;
    case FrameType::kListFileFree:
      if (!may_change) {
        tree.out.Write(FrameType::kFileFree, PayloadWriter().U8(1).U32(0).bytes());
        return true;
      }
      ListFileFree(tree, ops);
      return true;
    case FrameType::kRemoveDirectories:
      if (may_change) RemoveDirectories(tree, in);
      tree.out.Write(FrameType::kDirectoriesRemoved);
      return true;
    case FrameType::kHasDirectories:
      // Not tied to `may_change`, as it only reads: a sender's tree is asked this way too.
      HasDirectories(tree, in);
      return true;
    case FrameType::kEmpty:
      if (!may_change) {
        tree.out.Write(FrameType::kEmptied, PayloadWriter().U8(0).U8(0).U32(0).bytes());
        return true;
      }
      Empty(tree, ops);
      return true;
    case FrameType::kVersions:
      if (!may_change) {
        tree.out.Write(FrameType::kVersionsOpened, PayloadWriter().U8(0).U8(0).U8(0).bytes());
        return true;
      }
      OpenVersions(tree);
      return true;
    case FrameType::kVersionsKept:
      tree.out.Write(FrameType::kKeptCount,
                     PayloadWriter()
                         .U32(versions_.kept())
                         .Text(versions_.kept() ? versions_.run_folder() : "")
                         .bytes());
      return true;
    case FrameType::kPrune: {
      unsigned pruned = 0;
      std::string err;
      // With versions off there is nothing to prune, which counts as success with 0 pruned.
      bool ok = !versions() || versions_.Prune(&pruned, &err);
      tree.out.Write(FrameType::kPruned,
                     PayloadWriter().U8(ok ? 1 : 0).U32(pruned).Text(err).bytes());
      return true;
    }
    case FrameType::kRename: {
      std::uint64_t tag = in.U64();
      std::string from = in.Text();
      std::string to = in.Text();
      // `err` holds the reason for the next test that may fail, and is replaced as each is passed;
      // `Rename` then puts in its own.
      std::string err = "the far tree is not locked";
      bool renamed = false;
      if (may_change) {
        err = kLeavesRootReason;
        // Both ends are tested: an own entry may neither be moved away nor be replaced.
        if (StaysBelow(from) && StaysBelow(to) && !IsOwnEntry(from) && !IsOwnEntry(to)) {
          // A file that came to lie at the target goes into the versions, never lost.
          RecipientRenames renames(tree.root, keeper_.get());
          renamed = renames.Rename(from, to, &err);
          renames.Sync();
        }
      }
      tree.out.Write(FrameType::kResult, ResultPayload(tag, renamed, false, renamed ? "" : err));
      return true;
    }
    case FrameType::kCopyWithin: {
      std::uint64_t tag = in.U64();
      std::string from = in.Text();
      std::string to = in.Text();
      bool make_directories = in.U8() != 0;
      if (!may_change) {
        tree.out.Write(FrameType::kResult,
                       ResultPayload(tag, false, false, "the far tree is not locked"));
        return true;
      }
      // From here the landing is handed the tag, for a refusal as for a copy, and no `kResult` is
      // written in this place.
      if (!StaysBelow(from) || !StaysBelow(to) || IsOwnEntry(from) || IsOwnEntry(to)) {
        tree.landing->Refuse(tag, kLeavesRootReason);
        return true;
      }
      LandOwnFile(*tree.landing, tree.held_root, from, to, make_directories, tag);
      return true;
    }
    default:
      // The only false: a refused or failed request still returns true, since its frame was
      // recognised and dealt with.
      return false;
  }
}
