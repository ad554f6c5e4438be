// The run log: its place and the appending, with one older log kept.
#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/environment.h"
#include "platform/path.h"

namespace platform {

namespace {

bool Fail(std::string* err, const char* call, const std::string& path) {
  if (err) *err = std::string(call) + "(" + path + "): " + std::strerror(errno);
  return false;
}

// Makes every missing level of `directory`, private to this user.
bool MakeDirectories(const std::string& directory, std::string* err) {
  for (std::size_t at = 1; at <= directory.size(); ++at) {
    if (at < directory.size() && directory[at] != kPathSeparator) continue;
    std::string level = directory.substr(0, at);
    if (mkdir(level.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return Fail(err, "mkdir", level);
  }
  struct stat info;
  if (stat(directory.c_str(), &info) != 0) return Fail(err, "stat", directory);
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return Fail(err, "mkdir", directory);
  }
  return true;
}

}  // namespace

std::string RunLogPath() {
  std::string base;
  if (!GetEnvironment("XDG_STATE_HOME", &base) || base.empty() || base[0] != kPathSeparator) {
    std::string home;
    if (!GetEnvironment("HOME", &home) || home.empty()) return {};
    base = JoinPath(JoinPath(home, ".local"), "state");
  }
  return JoinPath(JoinPath(base, "velmar"), "velmar.log");
}

bool AppendToLog(const std::string& path, std::string_view text, std::uint64_t limit,
                 std::string* err) {
  std::string_view parent = ParentPath(path);
  bool at_root = parent.size() == 1 && parent[0] == kPathSeparator;
  if (!parent.empty() && !at_root && !MakeDirectories(std::string(parent), err)) return false;
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      static_cast<std::uint64_t>(info.st_size) + text.size() > limit) {
    std::string older = path + ".1";
    if (rename(path.c_str(), older.c_str()) != 0) return Fail(err, "rename", path);
  }
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(err, "open", path);
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail(err, "write", path);
      close(fd);
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (close(fd) != 0) return Fail(err, "close", path);
  return true;
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace platform
