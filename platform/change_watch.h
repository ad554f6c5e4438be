// Tells when anything in a directory tree changes, without looking at it
// again and again: the waiting blocks until the system reports a change.
#pragma once

#include <map>
#include <set>
#include <string>

#include "platform/descriptor.h"

namespace platform {

/// Whether the directories below the root are watched too.
enum class WatchDepth { kTree, kRootOnly };

/// What Wait ended on.
enum class ChangeWait {
  kChanged,   ///< something in the tree was created, written, removed or moved
  kTimedOut,  ///< the time passed without a change
  kStopped,   ///< a stop came (StopSignal() tells which)
  kRootGone,  ///< the root itself was removed or moved away
};

/// Why changes may pass unseen from some moment on.
enum class WatchGap {
  kNone,
  kOverflow,     ///< the system's queue of changes overflowed; some were lost
  kWatchLimit,   ///< the user's limit of watched directories was reached
  kUnavailable,  ///< no watch could be made at all
};

/// Watches a tree through inotify. New directories are watched as they
/// appear; a link is never followed, nor a directory below the root whose
/// name begins with a dot entered, as a run enters none.
class ChangeWatch {
 public:
  ChangeWatch() = default;
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  /// Watches `root` and, with kTree, every directory below it. False with
  /// `err` when not even the root can be watched (the gap then says why).
  bool Start(const std::string& root, WatchDepth depth, std::string* err);
  /// Changes of the file at `path` start nothing: the runs' own catalogs,
  /// where TEMP lies inside the tree. Call after Start.
  void Ignore(const std::string& path);
  /// Blocks until a change, a stop, or `timeout_ms` milliseconds (negative:
  /// no limit); reads every change waiting, so one call may stand for many.
  ChangeWait Wait(int timeout_ms);
  /// The first gap met; it stays once met. `GapDetail` says it in the
  /// system's words.
  WatchGap Gap() const { return gap_; }
  const std::string& GapDetail() const { return gap_detail_; }
  /// The directories watched now.
  std::size_t WatchedDirectories() const { return paths_.size(); }

 private:
  /// Watches `directory` and, with kTree, what lies below it.
  void AddTree(const std::string& directory);
  bool AddOne(const std::string& directory, int* wd);
  void ForgetTree(const std::string& directory);
  void MarkGap(WatchGap gap, std::string detail);
  /// Reads what the system queued; kChanged, kRootGone, or kTimedOut when
  /// nothing that counts came.
  ChangeWait ReadChanges();
  /// `path` (below the root) with the root's links resolved.
  std::string RealPath(const std::string& path) const;

  Descriptor fd_;
  WatchDepth depth_ = WatchDepth::kTree;
  std::string root_;
  std::string real_root_;  ///< the root with its links resolved
  int root_wd_ = -1;
  std::set<std::string> ignored_;     ///< files by their paths with links resolved
  std::map<int, std::string> paths_;  ///< watch descriptor to directory
  WatchGap gap_ = WatchGap::kNone;
  std::string gap_detail_;
};

/// Where a directory stands, told apart for a file system that comes and goes.
enum class DirectoryMount {
  kMissing,        ///< nothing there, or not a directory
  kOnParent,       ///< a directory on its parent's file system
  kOwnFileSystem,  ///< the root of a file system of its own (a mount point)
};

/// How `directory` stands now; a link is followed, as a run would.
DirectoryMount MountOf(const std::string& directory);

}  // namespace platform
