// Finding and making the private directory that holds the runs' lock files.
#include "platform/lock_directory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/environment.h"
#include "platform/error_text.h"
#include "platform/path.h"
#include "platform/private_directory.h"

namespace platform {
namespace {

/// The home the user database gives: unlike $HOME, nobody can point it
/// elsewhere for one program.
std::string DatabaseHome() {
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  std::string home = found->pw_dir ? found->pw_dir : "";
  return !home.empty() && home[0] == kPathSeparator ? home : std::string();
}

/// A directory of this user's that no one else may write into, so that no
/// one else can put another in place of a level below it.
bool IsOwnDirectory(const std::string& path, std::string* err) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
    return true;
  if (err) *err = path + ": not a directory of this user's alone";
  return false;
}

/// Makes the missing levels between an existing `base` of ours and `path`;
/// the last one private.
bool MakeLevels(const std::string& base, const std::string& path, std::string* err) {
  if (!IsOwnDirectory(base, err)) return false;
  std::string level = base;
  std::string_view below = PathBelow(path, base);
  std::string_view name;
  for (PathNames names(below); names.Next(&name);) {
    level = JoinPath(level, name);
    if (level.size() == path.size()) return MakePrivateDirectory(level, err);
    if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
      if (err) *err = LastCallFailure("mkdir", level);
      return false;
    }
    if (!IsOwnDirectory(level, err)) return false;
  }
  return false;
}

}  // namespace

std::string LockDirectory(std::string* err) {
  std::string reasons;
  auto try_place = [&](const std::string& base, const std::string& path) {
    std::string why;
    if (MakeLevels(base, path, &why)) return true;
    if (!reasons.empty()) reasons += "; ";
    reasons += why;
    return false;
  };
  std::string runtime;
  if (GetEnvironment("XDG_RUNTIME_DIR", &runtime) && !runtime.empty() &&
      runtime[0] == kPathSeparator) {
    std::string path = JoinPath(runtime, "velmar-locks");
    if (try_place(runtime, path)) return path;
  }
  std::string home = DatabaseHome();
  if (!home.empty()) {
    std::string path =
        JoinPath(JoinPath(JoinPath(JoinPath(home, ".local"), "state"), "velmar"), "locks");
    if (try_place(home, path)) return path;
  }
  std::string temp;
  if (!GetEnvironment("TMPDIR", &temp) || temp.empty() || temp[0] != kPathSeparator) temp = "/tmp";
  std::string path = JoinPath(temp, "velmar-locks-" + UserIdText());
  std::string why;
  if (MakePrivateDirectory(path, &why)) return path;
  if (!reasons.empty()) reasons += "; ";
  if (err) *err = reasons + why;
  return {};
}

}  // namespace platform
