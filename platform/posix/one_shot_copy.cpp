// Copies made one at a time, each a batch of its own, and the making of a
// target's directories below a root.
#include "platform/copier.h"

#include "platform/copy_hooks.h"
#include "platform/error_text.h"
#include "platform/held_directory.h"

namespace platform {
namespace {

/// Runs one copy as a batch of its own; what failed at the commit goes to
/// `err`.
template <typename StageCall>
bool CopyAlone(StageCall stage, CopyHooks& hooks, std::string* err) {
  bool failed = false;
  FileCopier copier(
      [&](std::size_t, const std::string&, const std::string& text) {
        failed = true;
        SetError(err, text);
      },
      1, hooks);
  if (!stage(copier)) return false;
  copier.Finish();
  return !failed;
}

}  // namespace

bool CopyFileReplacing(const std::string& from, const std::string& to, std::string* err,
                       CopyHooks& hooks) {
  return CopyAlone([&](FileCopier& copier) { return copier.Stage(from, to, 0, err); }, hooks, err);
}

bool CopyFileBelow(const std::string& from, const std::string& root, std::string_view relative,
                   std::string* err, CopyHooks& hooks) {
  return CopyAlone(
      [&](FileCopier& copier) { return copier.StageBelow(from, root, relative, 0, err); }, hooks,
      err);
}

bool MakeDirectoriesBelow(const std::string& root, std::string_view relative, std::string* err) {
  HeldDirectory top;
  HeldDirectory below;
  return HeldDirectory::OpenRoot(root, &top, err) && top.OpenBelow(relative, true, &below, err);
}

}  // namespace platform
