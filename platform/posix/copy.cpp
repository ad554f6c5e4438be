#include "platform/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing.h"

namespace platform {
namespace {

long g_fail_after = -1;
long g_stall_after = -1;
bool g_no_fast_path = false;

void SetError(std::string* err, std::string text) {
  if (err) *err = std::move(text);
}

std::string Describe(const char* call, const std::string& path, int error) {
  return std::string(call) + "(" + path + "): " + std::strerror(error);
}

/// Closes the descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  /// Closes now; the system's verdict on the writes that close completes.
  int Close() {
    if (fd_ < 0) return 0;
    int result = close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string RandomSuffix() {
  std::uint64_t value = 0;
  if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    // Without the kernel's generator a weaker name still works: O_EXCL and
    // the retries keep two copies apart.
    static std::uint64_t counter = 0;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    value = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(getpid()) ^
            (++counter << 40);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i, value >>= 4) text += kHex[value & 15];
  return text;
}

/// Creates a fresh file for the copy's data in the directory `dir_fd`, never
/// reusing or following anything that is there already; `temp_name` gets
/// its name.
int CreateTemporary(int dir_fd, const std::string& directory, std::string* temp_name,
                    std::string* err) {
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    *temp_name = ".velmar-" + RandomSuffix() + ".tmp";
    int fd = openat(dir_fd, temp_name->c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      SetError(err, Describe("open", directory + "/" + *temp_name, errno));
      return -1;
    }
  }
  SetError(err, Describe("open", directory + "/" + *temp_name, EEXIST));
  return -1;
}

/// How many bytes may still be written before an injected failure or stall
/// takes effect; LLONG_MAX when none is set.
long long Allowance(long long written) {
  long long allowance = LLONG_MAX;
  if (g_fail_after >= 0 && g_fail_after - written < allowance) allowance = g_fail_after - written;
  if (g_stall_after >= 0 && g_stall_after - written < allowance)
    allowance = g_stall_after - written;
  return allowance < 0 ? 0 : allowance;
}

bool FastPathUnavailable(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP ||
         error == EBADF || error == EPERM;
}

bool WriteAll(int fd, const char* data, std::size_t size, const std::string& path,
              std::string* err) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetError(err, Describe("write", path, errno));
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

/// Copies everything from `in`'s position to its end into `out`.
bool CopyData(int in, int out, const std::string& from, const std::string& temp, std::string* err) {
  constexpr std::size_t kChunk = std::size_t{8} << 20;
  constexpr std::size_t kBufferSize = std::size_t{1} << 20;
  bool fast = !g_no_fast_path;
  std::vector<char> buffer;
  long long written = 0;
  for (;;) {
    long long allowance = Allowance(written);
    if (allowance == 0 && g_stall_after >= 0 && written >= g_stall_after) {
      for (;;) pause();
    }
    if (allowance == 0) {
      SetError(err, Describe("write", temp, EIO));
      return false;
    }
    std::size_t want =
        allowance < static_cast<long long>(kChunk) ? static_cast<std::size_t>(allowance) : kChunk;
    if (fast) {
      ssize_t n = copy_file_range(in, nullptr, out, nullptr, want, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && FastPathUnavailable(errno)) {
        fast = false;
        continue;
      }
      if (n < 0) {
        SetError(err, Describe("copy_file_range", from, errno));
        return false;
      }
      // Some file systems report 0 for files they cannot copy this way;
      // reading tells a real end from that.
      if (n == 0 && written == 0) {
        fast = false;
        continue;
      }
      if (n == 0) return true;
      written += n;
      continue;
    }
    if (buffer.empty()) buffer.resize(kBufferSize);
    if (want > buffer.size()) want = buffer.size();
    ssize_t n = read(in, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetError(err, Describe("read", from, errno));
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n), temp, err)) return false;
    written += n;
  }
}

/// Makes a finished rename survive a crash. The copy is in place whatever
/// this says, so a failure here is not the copy's failure.
void SyncDirectory(int dir_fd) {
  int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

/// Opens a directory for the *at calls only: enough to reach names in it,
/// also where it may not be listed.
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

/// Opens the directory `relative` below `root` one level at a time, never
/// following a link below `root`; with `create`, makes the missing levels.
int OpenBelow(const std::string& root, std::string_view relative, bool create, std::string* shown,
              std::string* err) {
  *shown = root;
  int fd = open(root.c_str(), kDirectoryFlags);
  if (fd < 0) {
    SetError(err, Describe("open", root, errno));
    return -1;
  }
  for (std::size_t start = 0; start < relative.size();) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string name(relative.substr(start, end - start));
    start = end + 1;
    if (name.empty() || name == ".") continue;
    *shown += "/" + name;
    int next = -1;
    if (name == "..") {
      errno = EPERM;
    } else {
      next = openat(fd, name.c_str(), kDirectoryFlags | O_NOFOLLOW);
      if (next < 0 && errno == ENOENT && create) {
        if (mkdirat(fd, name.c_str(), 0777) == 0 || errno == EEXIST)
          next = openat(fd, name.c_str(), kDirectoryFlags | O_NOFOLLOW);
      }
    }
    int error = errno;
    close(fd);
    if (next < 0) {
      if (name == "..")
        SetError(err, *shown + ": leads out of " + root);
      else if (error == ENOTDIR || error == ELOOP)
        SetError(err, *shown + ": a link or a file where a directory should be");
      else
        SetError(err, Describe(create ? "mkdir" : "open", *shown, error));
      return -1;
    }
    fd = next;
  }
  return fd;
}

/// Copies `from` over `name` in the directory `dir_fd` (shown as `directory`).
bool CopyInto(int dir_fd, const std::string& directory, const std::string& name,
              const std::string& from, std::string* err) {
  std::string to = directory + "/" + name;
  // The target is judged by what its name leads to, a link followed; the
  // rename then replaces the name itself, never the file a link points to.
  struct stat target;
  if (fstatat(dir_fd, name.c_str(), &target, 0) == 0) {
    if (S_ISDIR(target.st_mode)) {
      SetError(err, to + ": is a directory");
      return false;
    }
    // Decided by the mode bits, not by access(): root may write anywhere, but
    // a read-only file is the user's wish to keep it.
    if ((target.st_mode & S_IWUSR) == 0) {
      SetError(err, to + ": read-only (its owner may not write it)");
      return false;
    }
  } else if (errno != ENOENT) {
    SetError(err, Describe("stat", to, errno));
    return false;
  }

  // O_NONBLOCK keeps a FIFO among the sender's files from blocking the open.
  Descriptor in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (in.get() < 0) {
    SetError(err, Describe("open", from, errno));
    return false;
  }
  struct stat source;
  if (fstat(in.get(), &source) != 0) {
    SetError(err, Describe("fstat", from, errno));
    return false;
  }
  if (!S_ISREG(source.st_mode)) {
    SetError(err, from + ": not a regular file");
    return false;
  }

  std::string temp_name;
  Descriptor out(CreateTemporary(dir_fd, directory, &temp_name, err));
  if (out.get() < 0) return false;
  std::string temp = directory + "/" + temp_name;
  auto fail = [&](int error, const char* call) {
    out.Close();
    unlinkat(dir_fd, temp_name.c_str(), 0);
    SetError(err, Describe(call, temp, error));
    return false;
  };

  std::string copy_err;
  if (!CopyData(in.get(), out.get(), from, temp, &copy_err)) {
    out.Close();
    unlinkat(dir_fd, temp_name.c_str(), 0);
    SetError(err, copy_err);
    return false;
  }
  if (fchmod(out.get(), source.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) != 0)
    return fail(errno, "fchmod");
  struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (futimens(out.get(), times) != 0) return fail(errno, "futimens");
  // The data must be on the disk before the name points at it, or a crash
  // could leave an empty file where the old one was.
  if (fsync(out.get()) != 0) return fail(errno, "fsync");
  if (out.Close() != 0) return fail(errno, "close");
  if (renameat(dir_fd, temp_name.c_str(), dir_fd, name.c_str()) != 0) {
    int error = errno;
    unlinkat(dir_fd, temp_name.c_str(), 0);
    SetError(err, Describe("rename", to, error));
    return false;
  }
  SyncDirectory(dir_fd);
  return true;
}

}  // namespace

void InjectCopyWriteFailureAfter(long bytes) { g_fail_after = bytes; }
void InjectCopyStallAfter(long bytes) { g_stall_after = bytes; }
void DisableCopyFastPath(bool disable) { g_no_fast_path = disable; }

bool CopyFileReplacing(const std::string& from, const std::string& to, std::string* err) {
  std::string directory = DirectoryOf(to);
  std::string name = to.substr(to.rfind('/') == std::string::npos ? 0 : to.rfind('/') + 1);
  if (name.empty()) {
    SetError(err, to + ": is a directory");
    return false;
  }
  Descriptor dir(open(directory.c_str(), kDirectoryFlags));
  if (dir.get() < 0) {
    SetError(err, Describe("open", directory, errno));
    return false;
  }
  return CopyInto(dir.get(), directory, name, from, err);
}

bool CopyFileBelow(const std::string& from, const std::string& root, std::string_view relative,
                   std::string* err) {
  std::size_t slash = relative.rfind('/');
  std::string_view directory_part =
      slash == std::string_view::npos ? "" : relative.substr(0, slash);
  std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  if (name.empty() || name == "." || name == "..") {
    SetError(err, root + "/" + std::string(relative) + ": names no file");
    return false;
  }
  std::string directory;
  Descriptor dir(OpenBelow(root, directory_part, false, &directory, err));
  if (dir.get() < 0) return false;
  return CopyInto(dir.get(), directory, name, from, err);
}

bool MakeDirectoriesBelow(const std::string& root, std::string_view relative, std::string* err) {
  std::string directory;
  Descriptor dir(OpenBelow(root, relative, true, &directory, err));
  return dir.get() >= 0;
}

bool MakeDirectory(const std::string& path, std::string* err) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  SetError(err, Describe("mkdir", path, errno));
  return false;
}

}  // namespace platform
