// The run lock: flocks on the catalog directory's lock file and on the recipient
// root.
#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/lock_directory.h"
#include "platform/path.h"

namespace platform {

namespace {

using Identity = std::pair<dev_t, ino_t>;

// The recipient roots this process holds locks on, for RunLockHeldFor.
struct HeldRoots {
  std::mutex mutex;
  std::vector<std::pair<int, Identity>> roots;  // descriptor, identity
};

HeldRoots& Held() {
  static HeldRoots* held = new HeldRoots;
  return *held;
}

std::string Reason(const char* call, const std::string& path) {
  return std::string(call) + "(" + path + "): " + std::strerror(errno);
}

// LOCK_NB: a run never waits for another one; EWOULDBLOCK is "busy".
LockResult LockExclusive(int fd, const std::string& path, std::string* err) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return LockResult::kBusy;
    if (err) *err = Reason("flock", path);
    return LockResult::kFailed;
  }
  return LockResult::kTaken;
}

/// Locks the file that stands for the directory `st` in the lock directory
/// `locks`: "KIND-DEVICE-INODE.lock". Nobody else can open it, so nobody
/// else can hold it; a link or anything but a file of ours there fails.
LockResult LockIdentity(const std::string& locks, const char* kind, const struct stat& st, int* fd,
                        std::string* err) {
  std::string path = JoinPath(
      locks, std::string(kind) + "-" + std::to_string(static_cast<unsigned long long>(st.st_dev)) +
                 "-" + std::to_string(static_cast<unsigned long long>(st.st_ino)) + ".lock");
  // O_NONBLOCK: nothing at the name may hold the run.
  int opened = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (opened < 0) {
    if (err) *err = Reason("open", path);
    return LockResult::kFailed;
  }
  struct stat lock_st;
  if (fstat(opened, &lock_st) != 0 || !S_ISREG(lock_st.st_mode) || lock_st.st_uid != geteuid()) {
    if (err) *err = path + ": not a regular file of this user's";
    close(opened);
    return LockResult::kFailed;
  }
  LockResult result = LockExclusive(opened, path, err);
  if (result != LockResult::kTaken) {
    close(opened);
    return result;
  }
  *fd = opened;
  return LockResult::kTaken;
}

bool IsHeld(const Identity& identity) {
  HeldRoots& held = Held();
  std::lock_guard<std::mutex> lock(held.mutex);
  return std::any_of(held.roots.begin(), held.roots.end(),
                     [&](const auto& root) { return root.second == identity; });
}

}  // namespace

LockResult RunLock::Take(const std::string& catalog_directory, const std::string& recipient_root,
                         std::string* err) {
  Release();
  std::string why;
  std::string locks = LockDirectory(&why);
  if (locks.empty()) {
    if (err) *err = "no private directory for the lock files: " + why;
    return LockResult::kFailed;
  }
  // A catalog directory given as nothing is the root. One that is missing
  // holds no catalogs for two runs to share: the run fails at its first
  // catalog, as it always has, with the recipient locked all the same.
  std::string catalogs =
      catalog_directory.empty() ? std::string(1, kPathSeparator) : catalog_directory;
  int catalog_fd = -1;
  struct stat st;
  if (stat(catalogs.c_str(), &st) == 0) {
    LockResult result = LockIdentity(locks, "catalogs", st, &catalog_fd, err);
    if (result != LockResult::kTaken) return result;
  } else if (errno != ENOENT) {
    if (err) *err = Reason("stat", catalogs);
    return LockResult::kFailed;
  }
  int recipient_fd = open(recipient_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (recipient_fd < 0) {
    if (err) *err = Reason("open", recipient_root);
    if (catalog_fd >= 0) close(catalog_fd);
    return LockResult::kFailed;
  }
  if (fstat(recipient_fd, &st) != 0) {
    if (err) *err = Reason("fstat", recipient_root);
    close(recipient_fd);
    if (catalog_fd >= 0) close(catalog_fd);
    return LockResult::kFailed;
  }
  int recipient_lock = -1;
  LockResult result = LockIdentity(locks, "recipient", st, &recipient_lock, err);
  if (result != LockResult::kTaken) {
    close(recipient_fd);
    if (catalog_fd >= 0) close(catalog_fd);
    return result;
  }
  catalog_fd_ = catalog_fd;
  recipient_fd_ = recipient_fd;
  recipient_lock_fd_ = recipient_lock;
  HeldRoots& held = Held();
  std::lock_guard<std::mutex> lock(held.mutex);
  held.roots.push_back({recipient_fd_, {st.st_dev, st.st_ino}});
  return LockResult::kTaken;
}

void RunLock::Release() {
  if (recipient_fd_ >= 0) {
    HeldRoots& held = Held();
    std::lock_guard<std::mutex> lock(held.mutex);
    std::erase_if(held.roots, [&](const auto& root) { return root.first == recipient_fd_; });
  }
  // Closing the last descriptor of an open file gives its flock back.
  if (recipient_lock_fd_ >= 0) close(recipient_lock_fd_);
  if (recipient_fd_ >= 0) close(recipient_fd_);
  if (catalog_fd_ >= 0) close(catalog_fd_);
  recipient_lock_fd_ = -1;
  recipient_fd_ = -1;
  catalog_fd_ = -1;
}

bool RunLockHeldForDescriptor(int directory_fd) {
  struct stat st;
  if (fstat(directory_fd, &st) != 0) return false;
  Identity current{st.st_dev, st.st_ino};
  if (IsHeld(current)) return true;
  // Up through "..", held as descriptors, until the root, whose parent is itself.
  int fd = openat(directory_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd >= 0) {
    if (fstat(fd, &st) != 0) break;
    Identity parent{st.st_dev, st.st_ino};
    if (parent == current) break;
    if (IsHeld(parent)) {
      close(fd);
      return true;
    }
    current = parent;
    int next = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  if (fd >= 0) close(fd);
  return false;
}

bool RunLockHeldFor(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = RunLockHeldForDescriptor(fd);
  close(fd);
  return held;
}

}  // namespace platform
