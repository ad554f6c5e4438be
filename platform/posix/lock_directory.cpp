// Finding and making the private directory that holds the runs' lock files.
#include "platform/lock_directory.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/error_text.h"
#include "platform/path.h"
#include "platform/private_directory.h"

namespace platform {
namespace {

constexpr char kSharedTemporary[] = "/tmp";
constexpr char kRuntimeDirectories[] = "/run/user";

/// The home the user database gives: unlike $HOME, nobody can point it
/// elsewhere for one program, and cron and a desktop read the same.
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
/// the last one private, and one this user can write into (a home on a file
/// system mounted read-only is no place for locks).
bool MakeLevels(const std::string& base, const std::string& path, std::string* err) {
  if (!IsOwnDirectory(base, err)) return false;
  std::string level = base;
  std::string_view below = PathBelow(path, base);
  std::string_view name;
  for (PathNames names(below); names.Next(&name);) {
    level = JoinPath(level, name);
    if (level.size() == path.size()) {
      if (!MakePrivateDirectory(level, err)) return false;
      if (access(level.c_str(), W_OK | X_OK) == 0) return true;
      if (err) *err = LastCallFailure("access", level);
      return false;
    }
    if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
      if (err) *err = LastCallFailure("mkdir", level);
      return false;
    }
    if (!IsOwnDirectory(level, err)) return false;
  }
  return false;
}

/// The first of this user's private directories in /tmp whose name is
/// `prefix` and six more characters, in name order: all runs that find the
/// usual name taken agree on it.
std::string FirstFreshDirectory(const std::string& prefix) {
  std::string_view name_prefix = LastName(prefix);
  DIR* dir = opendir(kSharedTemporary);
  if (dir == nullptr) return {};
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() == name_prefix.size() + 6 && name.substr(0, name_prefix.size()) == name_prefix)
      names.emplace_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = JoinPath(kSharedTemporary, name);
    if (MakePrivateDirectory(path, nullptr)) return path;
  }
  return {};
}

std::string FindLockDirectory(std::string* err) {
  std::string reasons;
  auto note = [&](const std::string& why) {
    if (!reasons.empty()) reasons += "; ";
    reasons += why;
  };
  std::string why;
  std::string home = DatabaseHome();
  if (!home.empty()) {
    std::string path =
        JoinPath(JoinPath(JoinPath(JoinPath(home, ".local"), "state"), "velmar"), "locks");
    if (MakeLevels(home, path, &why)) return path;
    note(why);
  }
  // What logind makes at a user's first login and removes at the last
  // logout; by its path, not by XDG_RUNTIME_DIR, which cron has not.
  std::string runtime = JoinPath(kRuntimeDirectories, UserIdText());
  struct stat st;
  if (lstat(runtime.c_str(), &st) == 0) {
    std::string path = JoinPath(runtime, "velmar-locks");
    if (MakeLevels(runtime, path, &why)) return path;
    note(why);
  }
  std::string path = JoinPath(kSharedTemporary, "velmar-locks-" + UserIdText());
  if (MakePrivateDirectory(path, &why)) return path;
  note(why);
  // Someone else has the name: a private one beside it, the same for all
  // of this user's runs that come later.
  std::string prefix = path + "-";
  std::string fresh = FirstFreshDirectory(prefix);
  if (!fresh.empty()) return fresh;
  if (!MakeFreshPrivateDirectory(prefix, &why).empty()) {
    fresh = FirstFreshDirectory(prefix);
    if (!fresh.empty()) return fresh;
  }
  note(why);
  if (err) *err = reasons;
  return {};
}

}  // namespace

std::string LockDirectory(std::string* err) {
  // Found once a process, and again only when it is no longer ours: the
  // staging code asks for each name of a staged copy it meets.
  static std::mutex mutex;
  static std::string* found = new std::string;
  std::lock_guard<std::mutex> lock(mutex);
  if (!found->empty() && IsOwnDirectory(*found, nullptr)) return *found;
  *found = FindLockDirectory(err);
  return *found;
}

}  // namespace platform
