// The landing of a flushed batch: each staged file judged again and renamed
// over its target, apart from the staging and flushing that come before.
#pragma once

#include <atomic>
#include <string>

#include "platform/copier.h"
#include "platform/copy_hooks.h"
#include "platform/held_directory.h"
#include "platform/posix/copy_batch.h"
#include "platform/worker_pool.h"

namespace platform {

/// Lands the files of flushed batches. A failure stays in its job, to be
/// told by the copier on the thread that stages.
class Landing {
 public:
  /// `keeper` nullptr asks nobody; `pool` nullptr lands on the calling thread.
  Landing(CopyHooks& hooks, ReplaceKeeper* keeper, WorkerPool* pool)
      : hooks_(hooks), keeper_(keeper), pool_(pool) {}

  /// Lands the files of a flushed batch: side by side on the workers, each
  /// target's copies in the order staged; in order on this thread when one
  /// of them is to be staged again for want of room, or a keeper is asked.
  void LandBatch(CopyBatch& files);
  /// Renames each staged file of `files` over its target, in the order
  /// staged, and notes the order they landed in.
  void LandInOrder(CopyBatch& files);

  /// True when a keeper is asked: its questions wait for the staging thread.
  bool asks_keeper() const { return keeper_ != nullptr; }

 private:
  bool Rename(const HeldDirectory& dir, const CopyJob& job, std::string* err);
  bool TriesWhereNothingIs(const CopyJob& job);
  bool LandedWhereNothingWas(const HeldDirectory& dir, const CopyJob& job);
  void LandJob(CopyJob& job, std::atomic<long>& renamed);
  static void Refuse(CopyJob& job, std::string err);
  bool Retry(CopyJob& job);
  static bool WithoutRoom(const CopyJob& job);
  void LandSideBySide(CopyBatch& files);
  static bool CopiedAgainLater(const CopyBatch& files, std::size_t i);
  bool KeepReplaced(const HeldDirectory& dir, const std::string& name, std::string* err);

  CopyHooks& hooks_;
  ReplaceKeeper* keeper_;
  WorkerPool* pool_;
  /// Whether the last copies landed where nothing was: the next is first
  /// renamed so as to replace nothing.
  std::atomic<bool> expect_new_{true};
  /// The recipient's file system cannot rename so (NFS, some FUSE).
  std::atomic<bool> no_exclusive_rename_{false};
  /// Landings since the guess turned, to try it again now and then.
  std::atomic<unsigned> since_guess_{0};
};

}  // namespace platform
