// The run log: its place, and appending to it under a lock, rotated as a run begins.
#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/environment.h"
#include "platform/path.h"

namespace platform {

namespace {

// Reads errno, so it must run before any other call can change it. The result is false in every
// case, which lets a caller report and return in one statement.
bool Fail(std::string* err, const char* call, const std::string& path) {
  if (err) *err = std::string(call) + "(" + path + "): " + std::strerror(errno);
  return false;
}

// Makes every missing level of `directory`, private to this user.
bool MakeDirectories(const std::string& directory, std::string* err) {
  // Starting at 1 keeps a leading separator from giving an empty level: "/a/b" makes "/a", then
  // "/a/b".
  for (std::size_t at = 1; at <= directory.size(); ++at) {
    if (at < directory.size() && directory[at] != kPathSeparator) continue;
    std::string level = directory.substr(0, at);
    if (mkdir(level.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return Fail(err, "mkdir", level);
  }
  // EEXIST also comes back when a plain file holds the name, so the finished path is looked at
  // once more.
  struct stat info;
  if (stat(directory.c_str(), &info) != 0) return Fail(err, "stat", directory);
  if (!S_ISDIR(info.st_mode)) {
    // The stat succeeded and left no error behind; Fail needs one to put into words.
    errno = ENOTDIR;
    return Fail(err, "mkdir", directory);
  }
  return true;
}

}  // namespace

// A relative XDG_STATE_HOME counts as unset. With HOME=/home/u the result is
// /home/u/.local/state/velmar/velmar.log; with neither variable usable it is empty.
std::string RunLogPath() {
  std::string base;
  if (!GetEnvironment("XDG_STATE_HOME", &base) || base.empty() || base[0] != kPathSeparator) {
    std::string home;
    if (!GetEnvironment("HOME", &home) || home.empty()) return {};
    base = JoinPath(JoinPath(home, ".local"), "state");
  }
  return JoinPath(JoinPath(base, "velmar"), "velmar.log");
}

namespace {

constexpr int kOlderLogs = kRunLogsKept;

bool Refuse(std::string* err, const std::string& path, const char* why) {
  if (err) *err = path + ": " + why;
  return false;
}

// One write may take only part of the text, so the rest is offered again. A result of 0 counts as
// failure, since retrying it could loop forever.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A write that a SIGKILL cuts ends at a page of the file. Pieces that end
// at a line's end and stay within the page they start in leave whole lines
// only; a line longer than the rest of its page goes in a piece of its own.
bool WriteWholeLines(int fd, std::string_view text, std::uint64_t offset) {
  constexpr std::uint64_t kPage = 4096;
  while (!text.empty()) {
    auto room = static_cast<std::size_t>(kPage - offset % kPage);
    std::size_t piece = text.size();
    if (piece > room) {
      std::size_t end = text.rfind('\n', room - 1);
      if (end == std::string_view::npos) end = text.find('\n');
      piece = end == std::string_view::npos ? text.size() : end + 1;
    }
    if (!WriteAll(fd, text.substr(0, piece))) return false;
    offset += piece;
    text.remove_prefix(piece);
  }
  return true;
}

// Holds the log's lock while it lives.
class Locked {
 public:
  explicit Locked(int fd) : fd_(fd) {
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~Locked() { flock(fd_, LOCK_UN); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  int fd_;
};

}  // namespace

RunLogFile::~RunLogFile() {
  for (int fd : {fd_, lock_fd_, directory_fd_}) {
    if (fd >= 0) close(fd);
  }
}

bool RunLogFile::Open(const std::string& path, std::uint64_t limit, std::string* err) {
  limit_ = limit;
  std::string_view parent = ParentPath(path);
  directory_ = parent.empty() ? "." : std::string(parent);
  name_ = std::string(LastName(path));
  bool at_root = parent.size() == 1 && parent[0] == kPathSeparator;
  if (!parent.empty() && !at_root && !MakeDirectories(directory_, err)) return false;
  // Later opens and renames go through this descriptor, so they stay in the directory checked
  // below even if its path comes to name another one.
  directory_fd_ = open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (directory_fd_ < 0) return Fail(err, "open", directory_);
  struct stat info;
  if (fstat(directory_fd_, &info) != 0) return Fail(err, "fstat", directory_);
  // Anyone who may write into the directory may put a link or a file of
  // theirs at the log's name, or take the lock.
  if (info.st_uid != geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return Refuse(err, directory_, "not this user's own directory, or writable by others");
  lock_fd_ = openat(directory_fd_, (name_ + ".lock").c_str(),
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) return Fail(err, "open", path + ".lock");
  if (fstat(lock_fd_, &info) != 0 || !S_ISREG(info.st_mode))
    return Refuse(err, path + ".lock", "not a regular file");
  return OpenLog(err);
}

// Replaces the held descriptor with whatever the name now refers to, creating the file if needed.
// After a failed open or a refused file fd_ is negative, and Append then stops at its first check.
bool RunLogFile::OpenLog(std::string* err) {
  if (fd_ >= 0) close(fd_);
  std::string path = JoinPath(directory_, name_);
  // O_NONBLOCK keeps a FIFO under this name from blocking the open until a reader comes.
  fd_ = openat(directory_fd_, name_.c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd_ < 0) return Fail(err, "open", path);
  struct stat info;
  if (fstat(fd_, &info) != 0) return Fail(err, "fstat", path);
  if (!S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    close(fd_);
    fd_ = -1;
    return Refuse(err, path, "not a regular file of this user's");
  }
  return true;
}

// Goes from the oldest down, so each name is free or expendable when it is taken: ".3" replaces
// ".4", then ".2" becomes ".3", and last the log itself becomes ".1". A missing older log is no
// error. Append calls this with the lock held.
bool RunLogFile::Rotate(std::string* err) {
  for (int older = kOlderLogs; older >= 1; --older) {
    std::string from = older == 1 ? name_ : name_ + "." + std::to_string(older - 1);
    std::string to = name_ + "." + std::to_string(older);
    if (renameat(directory_fd_, from.c_str(), directory_fd_, to.c_str()) != 0 && errno != ENOENT)
      return Fail(err, "rename", JoinPath(directory_, from));
  }
  return OpenLog(err);
}

bool RunLogFile::Append(std::string_view text, std::string_view resume, std::string* err) {
  if (fd_ < 0) return Refuse(err, JoinPath(directory_, name_), "not open");
  Locked lock(lock_fd_);
  // Another run may have rotated the log since: ours is then the ".1".
  struct stat named;
  struct stat held;
  bool moved = false;
  if (fstatat(directory_fd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      fstat(fd_, &held) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
    if (!OpenLog(err)) return false;
    moved = true;
  }
  if (fstat(fd_, &held) != 0) return Fail(err, "fstat", JoinPath(directory_, name_));
  auto size = static_cast<std::uint64_t>(held.st_size);
  // Only a run's first batch rotates: a run's block stays in one file, so
  // that each older log holds at least one whole run.
  if (end_ < 0 && size >= limit_) {
    if (!Rotate(err)) return false;
    moved = true;
    size = 0;
  }
  bool follows = !moved && end_ >= 0 && static_cast<std::int64_t>(size) == end_;
  if (end_ >= 0 && !follows) {
    if (!WriteWholeLines(fd_, resume, size)) return Fail(err, "write", JoinPath(directory_, name_));
    size += resume.size();
  }
  if (!WriteWholeLines(fd_, text, size)) return Fail(err, "write", JoinPath(directory_, name_));
  if (fstat(fd_, &held) != 0) return Fail(err, "fstat", JoinPath(directory_, name_));
  end_ = held.st_size;
  return true;
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace platform
