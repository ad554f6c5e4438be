// The serving side's removals: a mirror's files and empty directories, the
// deletion program, and which directories a sender holds.
#include "engine/serve_removals.h"

#include <cstdint>
#include <vector>

#include "engine/copy_programs.h"
#include "engine/exclusions.h"
#include "engine/kept_versions.h"
#include "engine/mirror_removals.h"
#include "engine/serve_operator.h"
#include "platform/path.h"

namespace {

constexpr char kOwnFileReason[] = "the recipient's own file: never removed";
constexpr char kLeavesRootReason[] = "path leaves the entry's directory";
/// Texts a kFileFree frame holds at most.
constexpr std::size_t kNamesPerFrame = 2048;

bool StaysBelow(std::string_view relative) {
  return !relative.empty() && relative.front() != platform::kPathSeparator &&
         relative.find('\0') == std::string_view::npos && platform::StaysInsideTree(relative);
}

// The recipient's pattern file and versions folder are its own, whatever
// the near side asks.
bool IsOwnEntry(std::string_view relative) {
  std::string_view first = relative.substr(0, relative.find(platform::kPathSeparator));
  return relative == kPatternFileName || first == kVersionsFolderName;
}

std::vector<std::string> ReadTexts(PayloadReader& in) {
  std::vector<std::string> texts;
  std::uint32_t count = in.U32();
  for (std::uint32_t i = 0; i < count && !in.bad(); ++i) texts.push_back(in.Text());
  return texts;
}

/// Every directory below `directory` that holds nothing but such directories,
/// those below first; true when `directory` itself is one.
bool FindFileFree(const platform::HeldDirectory& directory, const std::string& relative,
                  ServeOperator& ops, std::vector<std::string>* found) {
  std::vector<platform::HeldEntry> entries;
  if (ops.StopRequested() || !directory.List(&entries, nullptr)) return false;
  bool free = true;
  for (const platform::HeldEntry& entry : entries) {
    std::string path = platform::JoinPath(relative, entry.name);
    platform::EntryKind kind = entry.kind;
    platform::EntryStatus status;
    if (kind == platform::EntryKind::kOther && directory.Status(entry.name, &status, nullptr))
      kind = status.kind;
    platform::HeldDirectory child;
    if (kind != platform::EntryKind::kDirectory || IsOwnEntry(path) ||
        !directory.OpenChild(entry.name, &child, nullptr) ||
        !FindFileFree(child, path, ops, found)) {
      free = false;
      continue;
    }
    found->push_back(path);
  }
  return free;
}

void RemoveFiles(const ServedTree& tree, ServeOperator& ops, PayloadReader& in) {
  std::vector<std::string> relatives = ReadTexts(in);
  std::vector<std::string> removable;
  RemovalResult refused;
  for (std::string& relative : relatives) {
    if (StaysBelow(relative) && !IsOwnEntry(relative)) {
      removable.push_back(std::move(relative));
      continue;
    }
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
  RemovalResult result = RemoveRecipientOnly(ops, tree.root, tree.root, removable, nullptr,
                                             Execution::kReal, &holds_all);
  if (refused.failed > 0 && result.failed == 0) result.first_failed = refused.first_failed;
  result.failed += refused.failed;
  tree.out.Write(FrameType::kFilesRemoved, PayloadWriter()
                                               .U32(result.removed)
                                               .U32(result.failed)
                                               .Text(result.first_failed)
                                               .U8(result.stopped ? 1 : 0)
                                               .bytes());
}

void ListFileFree(const ServedTree& tree, ServeOperator& ops) {
  std::vector<std::string> found;
  FindFileFree(tree.held_root, "", ops, &found);
  std::size_t at = 0;
  do {
    std::size_t end = std::min(found.size(), at + kNamesPerFrame);
    PayloadWriter answer;
    answer.U8(end == found.size() ? 1 : 0).U32(static_cast<std::uint32_t>(end - at));
    for (; at < end; ++at) answer.Text(found[at]);
    tree.out.Write(FrameType::kFileFree, answer.bytes());
  } while (at < found.size());
}

void RemoveDirectories(const ServedTree& tree, PayloadReader& in) {
  for (const std::string& directory : ReadTexts(in)) {
    if (!StaysBelow(directory) || IsOwnEntry(directory)) continue;
    std::string_view parent_path = platform::ParentPath(directory);
    platform::HeldDirectory below;
    const platform::HeldDirectory* parent = &tree.held_root;
    if (!parent_path.empty()) {
      if (!tree.held_root.OpenBelow(parent_path, false, &below, nullptr)) continue;
      parent = &below;
    }
    parent->RemoveDirectory(platform::LastName(directory), nullptr);
  }
  tree.out.Write(FrameType::kDirectoriesRemoved);
}

void HasDirectories(const ServedTree& tree, PayloadReader& in) {
  std::vector<std::string> directories = ReadTexts(in);
  PayloadWriter answer;
  answer.U32(static_cast<std::uint32_t>(directories.size()));
  for (const std::string& directory : directories) {
    bool held = false;
    std::string_view parent_path = platform::ParentPath(directory);
    platform::HeldDirectory below;
    const platform::HeldDirectory* parent = &tree.held_root;
    platform::EntryStatus status;
    if (StaysBelow(directory) &&
        (parent_path.empty() || tree.held_root.OpenBelow(parent_path, false, &below, nullptr))) {
      if (!parent_path.empty()) parent = &below;
      held = parent->Status(platform::LastName(directory), &status, nullptr) &&
             status.kind != platform::EntryKind::kMissing;
    }
    answer.U8(held ? 1 : 0);
  }
  tree.out.Write(FrameType::kHeldDirectories, answer.bytes());
}

// The deletion program, as a local run starts it on its own recipient; its
// records come back as events.
void Empty(const ServedTree& tree, ServeOperator& ops) {
  SetupEntry sender;
  SetupEntry recipient;
  recipient.Path.Assign(tree.root);
  SystemProgramRunner runner;
  ProgramsTally tally;
  CopyPrograms programs{ops, runner, sender, recipient, Execution::kReal, &tally};
  bool emptied = programs.EmptyRecipient();
  tree.out.Write(FrameType::kEmptied, PayloadWriter()
                                          .U8(emptied ? 1 : 0)
                                          .U8(tally.deletion_ran ? 1 : 0)
                                          .U32(tally.removed)
                                          .bytes());
}

}  // namespace

bool ServeRemovalFrame(const ServedTree& tree, const Frame& frame) {
  PayloadReader in(frame.payload);
  ServeOperator ops(tree.out, tree.in, true);
  bool may_change = tree.recipient && tree.locked;
  switch (frame.type) {
    case FrameType::kRemoveFiles:
      if (!may_change) {
        tree.out.Write(
            FrameType::kFilesRemoved,
            PayloadWriter().U32(0).U32(0).Text("the far tree is not locked").U8(1).bytes());
        return true;
      }
      RemoveFiles(tree, ops, in);
      return true;
    case FrameType::kListFileFree:
      if (!may_change) {
        tree.out.Write(FrameType::kFileFree, PayloadWriter().U8(1).U32(0).bytes());
        return true;
      }
      ListFileFree(tree, ops);
      return true;
    case FrameType::kRemoveDirectories:
      if (!may_change) {
        tree.out.Write(FrameType::kDirectoriesRemoved);
        return true;
      }
      RemoveDirectories(tree, in);
      return true;
    case FrameType::kHasDirectories:
      HasDirectories(tree, in);
      return true;
    case FrameType::kEmpty:
      if (!may_change) {
        tree.out.Write(FrameType::kEmptied, PayloadWriter().U8(0).U8(0).U32(0).bytes());
        return true;
      }
      Empty(tree, ops);
      return true;
    default:
      return false;
  }
}
