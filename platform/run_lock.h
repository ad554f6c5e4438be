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

/// One synchronization at a time for a catalog directory and for a recipient
/// tree. Taking it puts an exclusive flock on "velmar.lock" in the catalog
/// directory and on the recipient root's directory descriptor, without
/// waiting; nothing is written into the recipient. The locks go with the
/// process, also when it is killed, and helper programs never inherit them.
/// A catalog directory where no lock file can be made (missing, not
/// writable) holds no catalogs either, so there only the recipient is locked.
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
                  std::string* err);
  /// Gives both locks back; nothing when none is held.
  void Release();
  bool held() const { return recipient_fd_ >= 0; }

 private:
  int catalog_fd_ = -1;
  int recipient_fd_ = -1;
};

/// True while this process holds a run lock whose recipient root is
/// `directory` itself or a directory above it.
bool RunLockHeldFor(const std::string& directory);

/// The same for an open directory descriptor (as the copy code holds them).
bool RunLockHeldForDescriptor(int directory_fd);

}  // namespace platform
