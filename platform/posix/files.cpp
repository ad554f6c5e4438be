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

namespace platform {

namespace {

void SetError(std::string* err, const char* call, const std::string& path) {
  if (err) *err = LastCallFailure(call, path);
}

void SetError(std::string* err, const char* call) {
  if (!err) return;
  *err = std::string(call) + ": " + std::strerror(errno);
}

std::string Join(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (!path.empty() && path.back() != kPathSeparator) path += kPathSeparator;
  path += name;
  return path;
}

}  // namespace

std::string ProgramDirectory() {
  char buffer[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<std::size_t>(n));
  std::size_t cut = path.rfind(kPathSeparator);
  if (cut == std::string::npos) return {};
  if (cut == 0) return std::string(1, kPathSeparator);
  return path.substr(0, cut);
}

std::vector<std::string> BareNameCandidates(std::string_view name) {
  std::vector<std::string> places;
  std::string program_directory = ProgramDirectory();
  if (!program_directory.empty()) places.push_back(Join(program_directory, name));
  char here[PATH_MAX];
  places.push_back(getcwd(here, sizeof here) ? Join(here, name) : std::string(name));
  // XDG: a relative or empty XDG_CONFIG_HOME is to be ignored.
  std::string config;
  if (!GetEnvironment("XDG_CONFIG_HOME", &config) || config.empty() ||
      config[0] != kPathSeparator) {
    std::string home;
    if (!GetEnvironment("HOME", &home) || home.empty()) return places;
    config = Join(home, ".config");
  }
  places.push_back(Join(Join(config, "velmar"), name));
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

bool File::CreatePrivate(const std::string& path, std::string* err) {
  Close(nullptr);
  // No O_TRUNC: nothing is emptied before it is known to be our own regular
  // file. O_NONBLOCK keeps a FIFO or a device at the name from holding us.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) {
      if (err) *err = "open(" + path + "): is a symbolic link";
      return false;
    }
    SetError(err, "open", path);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SetError(err, "fstat", path);
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    if (err) *err = path + ": not a regular file owned by this user";
    close(fd);
    return false;
  }
  // A second name for the file is a link as well: through it, another user
  // could make us empty a file of ours somewhere else.
  if (st.st_nlink > 1) {
    if (err) *err = path + ": has other hard links";
    close(fd);
    return false;
  }
  if ((st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) {
    SetError(err, "fchmod", path);
    close(fd);
    return false;
  }
  if (ftruncate(fd, 0) != 0) {
    SetError(err, "ftruncate", path);
    close(fd);
    return false;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    SetError(err, "fcntl", path);
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool File::OpenForReading(const std::string& path, std::string* err) {
  Close(nullptr);
  // O_NONBLOCK: a FIFO at the name would block the open until a writer
  // came; a device would never end. Only a regular file is read.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SetError(err, "open", path);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SetError(err, "fstat", path);
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    if (err) *err = "open(" + path + (S_ISDIR(st.st_mode) ? "): is a directory" : "): not a regular file");
    close(fd);
    return false;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    SetError(err, "fcntl", path);
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool File::OpenPrivateForReading(const std::string& path, std::string* err) {
  Close(nullptr);
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) {
      if (err) *err = "open(" + path + "): is a symbolic link";
      return false;
    }
    SetError(err, "open", path);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SetError(err, "fstat", path);
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) ||
      st.st_nlink != 1) {
    if (err) *err = path + ": not a regular file of this user's alone";
    close(fd);
    return false;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    SetError(err, "fcntl", path);
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

long File::Read(void* buffer, std::size_t size) {
  if (fd_ < 0) return -1;
  for (;;) {
    ssize_t n = read(fd_, buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

bool File::Write(const void* buffer, std::size_t size, std::string* err) {
  if (fd_ < 0) {
    errno = EBADF;
    SetError(err, "write");
    return false;
  }
  const char* at = static_cast<const char*>(buffer);
  while (size > 0) {
    ssize_t n = write(fd_, at, size);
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

bool File::SeekToStart() { return fd_ >= 0 && lseek(fd_, 0, SEEK_SET) == 0; }

bool File::Close(std::string* err) {
  if (fd_ < 0) return true;
  int fd = fd_;
  fd_ = -1;
  // On Linux the descriptor is gone even when close reports EINTR; only a
  // real error (a deferred write failure on some file systems) counts.
  if (close(fd) != 0 && errno != EINTR) {
    SetError(err, "close");
    return false;
  }
  return true;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool IsExistingNonDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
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

bool MakeDirectory(const std::string& path, std::string* err) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  SetError(err, "mkdir", path);
  return false;
}

}  // namespace platform
