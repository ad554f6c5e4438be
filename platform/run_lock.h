// The lock that lets one synchronization at a time use a catalog directory and a
// recipient tree.
#pragma once

#include <string>

namespace platform {

enum class LockResult {
  kTaken,
  kBusy,    ///< another run holds it (this process or another)
  kFailed,  ///< the recipient could not be opened
};

/// Where tests step into taking a lock; the shipped programs give none.
class LockHooks {
 public:
  virtual ~LockHooks() = default;
  /// Called once a lock file `path` is open, before it is locked: where
  /// another run may let go of it and remove it.
  virtual void Opened(const std::string& path) { (void)path; }
};

/// Hooks that change nothing.
LockHooks& NoLockHooks();

/// One synchronization at a time for a catalog directory and for a recipient
/// tree. Taking it puts an exclusive flock, without waiting, on a file that
/// stands for each directory (by its device and inode) in this user's
/// private lock directory (platform/lock_directory.h): no other user can
/// open those files, so no other user can block a run by holding them, nor
/// let two runs share a directory by putting something in their place.
/// Nothing is written into the recipient or the catalog directory. The locks
/// go with the process, also when it is killed, and helper programs never
/// inherit them. A run removes its lock files as it lets them go, while it
/// still holds them; one that finds its lock file removed between its open
/// and its flock takes the one now at the name instead, so that two runs
/// never hold two files for one directory. A killed run's files stay, to
/// be taken and removed by the next run on that directory. A lock that cannot be taken fails the
/// run with its reason; only a missing catalog directory, which holds no catalogs either, leaves
/// the recipient locked alone.
///
/// While a RunLock is held, RunLockHeldFor() tells the rest of this process
/// so: code that removes what an interrupted run left in the recipient (staged
/// copies) may do so only then, because no other run can be writing there.
class RunLock {
 public:
  RunLock() = default;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock() { Release(); }

  /// Takes both locks, or neither; on kFailed `err` says why.
  LockResult Take(const std::string& catalog_directory, const std::string& recipient_root,
                  std::string* err, LockHooks& hooks = NoLockHooks());
  /// Gives both locks back; nothing when none is held.
  void Release();
  bool held() const { return recipient_fd_ >= 0; }

 private:
  int catalog_fd_ = -1;
  int recipient_fd_ = -1;       ///< the recipient root, to tell it by
  int recipient_lock_fd_ = -1;  ///< its lock file
  std::string catalog_lock_path_;
  std::string recipient_lock_path_;
};

/// True while this process holds a run lock whose recipient root is
/// `directory` itself or a directory above it.
bool RunLockHeldFor(const std::string& directory);

/// The same for an open directory descriptor (as the copy code holds them).
bool RunLockHeldForDescriptor(int directory_fd);

}  // namespace platform
