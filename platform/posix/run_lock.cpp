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
#include "platform/posix/staging_owner.h"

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

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// Locks the file that stands for the directory `st` in the lock directory
/// `locks`: "KIND-DEVICE-INODE.lock". Nobody else can open it, so nobody
/// else can hold it; a link or anything but a file of ours there fails.
/// The holder removes the file as it lets go (RemoveLockFile), so a lock
/// taken on a file that was removed meanwhile is no lock: once locked, the
/// name must still lead to the file locked, else it is tried again on
/// whatever the name leads to now.
LockResult LockIdentity(const std::string& locks, const char* kind, const struct stat& st, int* fd,
                        std::string* path, std::string* err, LockHooks& hooks) {
  *path = JoinPath(locks, std::string(kind) + "-" +
                              std::to_string(static_cast<unsigned long long>(st.st_dev)) + "-" +
                              std::to_string(static_cast<unsigned long long>(st.st_ino)) + ".lock");
  constexpr int kAttempts = 1000;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // O_NONBLOCK: nothing at the name may hold the run.
    int opened = open(path->c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (opened < 0) {
      if (err) *err = Reason("open", *path);
      return LockResult::kFailed;
    }
    struct stat lock_st;
    if (fstat(opened, &lock_st) != 0 || !S_ISREG(lock_st.st_mode) || lock_st.st_uid != geteuid()) {
      if (err) *err = *path + ": not a regular file of this user's";
      close(opened);
      return LockResult::kFailed;
    }
    hooks.Opened(*path);
    LockResult result = LockExclusive(opened, *path, err);
    if (result != LockResult::kTaken) {
      close(opened);
      return result;
    }
    struct stat named;
    if (lstat(path->c_str(), &named) == 0 && SameFile(named, lock_st)) {
      *fd = opened;
      return LockResult::kTaken;
    }
    close(opened);
  }
  if (err) *err = *path + ": removed again at each of " + std::to_string(kAttempts) + " locks";
  return LockResult::kFailed;
}

/// Removes the lock file `path`, locked through `fd`, and lets it go. Only
/// the holder removes it, so the name still leads to the file locked.
void RemoveLockFile(int fd, const std::string& path) {
  if (fd < 0) return;
  struct stat held;
  struct stat named;
  if (fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && SameFile(held, named))
    unlink(path.c_str());
  // Closing the last descriptor of an open file gives its flock back.
  close(fd);
}

bool IsHeld(const Identity& identity) {
  HeldRoots& held = Held();
  std::lock_guard<std::mutex> lock(held.mutex);
  return std::any_of(held.roots.begin(), held.roots.end(),
                     [&](const auto& root) { return root.second == identity; });
}

bool HoldsNoRunLock() {
  HeldRoots& held = Held();
  std::lock_guard<std::mutex> lock(held.mutex);
  return held.roots.empty();
}

}  // namespace

LockHooks& NoLockHooks() {
  static LockHooks* none = new LockHooks;
  return *none;
}

LockResult RunLock::Take(const std::string& catalog_directory, const std::string& recipient_root,
                         std::string* err, LockHooks& hooks) {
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
  std::string catalog_path;
  struct stat st;
  if (stat(catalogs.c_str(), &st) == 0) {
    LockResult result = LockIdentity(locks, "catalogs", st, &catalog_fd, &catalog_path, err, hooks);
    if (result != LockResult::kTaken) return result;
  } else if (errno != ENOENT) {
    if (err) *err = Reason("stat", catalogs);
    return LockResult::kFailed;
  }
  int recipient_fd = open(recipient_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (recipient_fd < 0) {
    if (err) *err = Reason("open", recipient_root);
    RemoveLockFile(catalog_fd, catalog_path);
    return LockResult::kFailed;
  }
  if (fstat(recipient_fd, &st) != 0) {
    if (err) *err = Reason("fstat", recipient_root);
    close(recipient_fd);
    RemoveLockFile(catalog_fd, catalog_path);
    return LockResult::kFailed;
  }
  int recipient_lock = -1;
  std::string recipient_path;
  LockResult result =
      LockIdentity(locks, "recipient", st, &recipient_lock, &recipient_path, err, hooks);
  if (result != LockResult::kTaken) {
    close(recipient_fd);
    RemoveLockFile(catalog_fd, catalog_path);
    return result;
  }
  catalog_fd_ = catalog_fd;
  catalog_lock_path_ = std::move(catalog_path);
  recipient_lock_path_ = std::move(recipient_path);
  recipient_fd_ = recipient_fd;
  recipient_lock_fd_ = recipient_lock;
  {
    HeldRoots& held = Held();
    std::lock_guard<std::mutex> lock(held.mutex);
    held.roots.push_back({recipient_fd_, {st.st_dev, st.st_ino}});
  }
  // What killed runs left to tell their staged copies by goes, with them.
  RemoveEndedStagingOwners();
  return LockResult::kTaken;
}

void RunLock::Release() {
  if (recipient_fd_ >= 0) {
    HeldRoots& held = Held();
    std::lock_guard<std::mutex> lock(held.mutex);
    std::erase_if(held.roots, [&](const auto& root) { return root.first == recipient_fd_; });
  }
  RemoveLockFile(recipient_lock_fd_, recipient_lock_path_);
  if (recipient_fd_ >= 0) close(recipient_fd_);
  RemoveLockFile(catalog_fd_, catalog_lock_path_);
  recipient_lock_fd_ = -1;
  recipient_fd_ = -1;
  catalog_fd_ = -1;
  catalog_lock_path_.clear();
  recipient_lock_path_.clear();
}

bool RunLockHeldForDescriptor(int directory_fd) {
  // A process that holds no lock (the copy program) need not walk up at all.
  if (HoldsNoRunLock()) return false;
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
