// Reaching directories below a root from the levels held for the one before.
#include "platform/posix/held_path.h"

#include "platform/error_text.h"
#include "platform/path.h"

namespace platform {

bool Directory::Identify(std::string* err) {
  EntryStatus status;
  if (!held.Status(&status, err)) return false;
  device = status.device;
  inode = status.inode;
  return true;
}

// Keeps levels_ one longer than names_: levels_[0] is the root and levels_[i + 1] is the directory
// names_[i]. Levels opened before a failure stay held for the next call.
bool HeldPath::Reach(const std::string& root, std::string_view relative,
                     std::shared_ptr<const Directory>* out, std::string* err) {
  if (levels_.empty() || root != root_) {
    levels_.clear();
    names_.clear();
    auto top = std::make_shared<Directory>();
    if (!HeldDirectory::OpenRoot(root, &top->held, err)) return false;
    if (!Identify(*top, err)) return false;
    root_ = root;
    levels_.push_back(std::move(top));
  }
  std::vector<std::string_view> names;
  std::string_view name;
  for (PathNames walk(relative); walk.Next(&name);) {
    if (!name.empty() && name != ".") names.push_back(name);
  }
  std::size_t shared = 0;
  while (shared < names.size() && shared < names_.size() && names_[shared] == names[shared])
    ++shared;
  // After a/b/c, a call for a/b/d shares 2 names: the root, a and b stay, c is dropped and only d
  // is opened. A dropped level stays open as long as a caller still holds its shared_ptr.
  levels_.resize(shared + 1);
  names_.resize(shared);
  for (std::size_t i = shared; i < names.size(); ++i) {
    auto next = std::make_shared<Directory>();
    if (names[i] == "..") {
      SetError(err, levels_.back()->held.Shown(names[i]) + ": leads out of " + root_);
      return false;
    }
    if (!levels_.back()->held.OpenChild(names[i], &next->held, err)) return false;
    if (!Identify(*next, err)) return false;
    levels_.push_back(std::move(next));
    // Copied, since the views point into the caller's `relative`, which need not outlive the call.
    names_.emplace_back(names[i]);
  }
  *out = levels_.back();
  return true;
}

}  // namespace platform
