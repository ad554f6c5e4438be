// Where the program's files are found, the open file that reads and writes
// them, and the plain questions asked of a path.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/environment.h"
#include "platform/error_text.h"
#include "platform/path.h"
#include "platform/posix/regular_file.h"

namespace platform {

namespace {

void SetError(std::string* err, const char* call, const std::string& path) {
  if (err) *err = LastCallFailure(call, path);
}

void SetError(std::string* err, const char* call) {
  if (!err) return;
  *err = std::string(call) + ": " + std::strerror(errno);
}

/// Blocking reads and writes from now on: the open was non-blocking only so
/// that a FIFO at the name could not hold it.
bool EndNonBlocking(int fd, const std::string& path, std::string* err) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return true;
  SetError(err, "fcntl", path);
  return false;
}

}  // namespace

std::string ProgramDirectory() {
  char buffer[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return {};
  return std::string(ParentPath(std::string_view(buffer, static_cast<std::size_t>(n))));
}

std::vector<std::string> BareNameCandidates(std::string_view name) {
  std::vector<std::string> places;
  std::string program_directory = ProgramDirectory();
  if (!program_directory.empty()) places.push_back(JoinPath(program_directory, name));
  char here[PATH_MAX];
  places.push_back(getcwd(here, sizeof here) ? JoinPath(here, name) : std::string(name));
  // XDG: a relative or empty XDG_CONFIG_HOME is to be ignored.
  std::string config;
  if (!GetEnvironment("XDG_CONFIG_HOME", &config) || config.empty() ||
      config[0] != kPathSeparator) {
    std::string home;
    if (!GetEnvironment("HOME", &home) || home.empty()) return places;
    config = JoinPath(home, ".config");
  }
  places.push_back(JoinPath(JoinPath(config, "velmar"), name));
  return places;
}

std::string LocateByBareName(std::string_view name) {
  std::vector<std::string> places = BareNameCandidates(name);
  for (std::size_t i = 0; i < places.size(); ++i) {
    // The current directory's file goes by its bare name, as it always has.
    bool here = i == (ProgramDirectory().empty() ? 0u : 1u);
    std::string path = here ? std::string(name) : places[i];
    if (IsExistingNonDirectory(path)) return path;
  }
  return {};
}

namespace {

// Opens our own regular file at `path`, never through a link at the final
// name; O_NONBLOCK keeps a FIFO or a device there from holding us. A second
// name for the file is a link as well: through it, another user could make us
// empty or read a file of ours somewhere else.
Descriptor OpenOwnFile(const std::string& path, int flags, struct stat* st, std::string* err) {
  Descriptor fd(open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    if (errno == ELOOP) {
      if (err) *err = "open(" + path + "): is a symbolic link";
    } else {
      SetError(err, "open", path);
    }
    return fd;
  }
  Opened opened = CheckRegularFile(fd.get(), st);
  if (opened == Opened::kStatFailed) {
    SetError(err, "fstat", path);
    return {};
  }
  if (opened != Opened::kRegularFile || st->st_uid != geteuid()) {
    if (err) *err = path + ": not a regular file owned by this user";
    return {};
  }
  if (st->st_nlink > 1) {
    if (err) *err = path + ": has other hard links";
    return {};
  }
  return fd;
}

}  // namespace

bool File::CreatePrivate(const std::string& path, std::string* err) {
  Close(nullptr);
  // No O_TRUNC: nothing is emptied before it is known to be our own file.
  struct stat st;
  Descriptor fd = OpenOwnFile(path, O_RDWR | O_CREAT, &st, err);
  if (!fd.valid()) return false;
  if ((st.st_mode & 07777) != 0600 && fchmod(fd.get(), 0600) != 0) {
    SetError(err, "fchmod", path);
    return false;
  }
  if (ftruncate(fd.get(), 0) != 0) {
    SetError(err, "ftruncate", path);
    return false;
  }
  if (!EndNonBlocking(fd.get(), path, err)) return false;
  fd_ = std::move(fd);
  return true;
}

bool File::OpenForReading(const std::string& path, std::string* err) {
  Close(nullptr);
  // O_NONBLOCK: a FIFO at the name would block the open until a writer
  // came; a device would never end. Only a regular file is read.
  Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    SetError(err, "open", path);
    return false;
  }
  struct stat st;
  switch (CheckRegularFile(fd.get(), &st)) {
    case Opened::kRegularFile:
      break;
    case Opened::kStatFailed:
      SetError(err, "fstat", path);
      return false;
    case Opened::kDirectory:
      if (err) *err = "open(" + path + "): is a directory";
      return false;
    case Opened::kOther:
      if (err) *err = "open(" + path + "): not a regular file";
      return false;
  }
  if (!EndNonBlocking(fd.get(), path, err)) return false;
  fd_ = std::move(fd);
  return true;
}

bool File::OpenPrivateForReading(const std::string& path, std::string* err) {
  Close(nullptr);
  struct stat st;
  Descriptor fd = OpenOwnFile(path, O_RDONLY, &st, err);
  if (!fd.valid()) return false;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    if (err) *err = path + ": others may write to it";
    return false;
  }
  if (!EndNonBlocking(fd.get(), path, err)) return false;
  fd_ = std::move(fd);
  return true;
}

long File::Read(void* buffer, std::size_t size) {
  if (!fd_.valid()) return -1;
  for (;;) {
    ssize_t n = read(fd_.get(), buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

long File::ReadAt(void* buffer, std::size_t size, std::uint64_t offset) {
  if (!fd_.valid()) return -1;
  for (;;) {
    ssize_t n = pread(fd_.get(), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

bool File::Write(const void* buffer, std::size_t size, std::string* err) {
  if (!fd_.valid()) {
    errno = EBADF;
    SetError(err, "write");
    return false;
  }
  const char* at = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t n = write(fd_.get(), at, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetError(err, "write");
      return false;
    }
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool File::SeekToStart() { return fd_.valid() && lseek(fd_.get(), 0, SEEK_SET) == 0; }

bool File::Close(std::string* err) {
  // Only a real error (a deferred write failure on some file systems) counts.
  if (fd_.Close() != 0) {
    SetError(err, "close");
    return false;
  }
  return true;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExistingNonDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::uint64_t RegularFileSize(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

bool DirectoryHasEntries(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return false;
  bool found = false;
  while (const dirent* d = readdir(dir)) {
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    found = true;
    break;
  }
  closedir(dir);
  return found;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool RemoveDirectory(const std::string& path) { return rmdir(path.c_str()) == 0; }

bool MakeDirectory(const std::string& path, std::string* err) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  SetError(err, "mkdir", path);
  return false;
}

}  // namespace platform
