// Copies that replace their targets atomically, one at a time or in batches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/copy_hooks.h"
#include "platform/held_directory.h"
#include "platform/staging.h"

namespace platform {

/// Copies `from` over `to`: the copy gets the source's last-write time and
/// permission bits and replaces the target atomically, so an interrupted copy
/// never leaves a half-written target. Fails when the target's directory is
/// missing, the target is a directory, or an existing target is read-only
/// (no write permission for its owner, also for root). `hooks` are the
/// tests' way in.
bool CopyFileReplacing(const std::string& from, const std::string& to, std::string* err,
                       CopyHooks& hooks = NoCopyHooks());

/// CopyFileReplacing to `relative` below the directory `root`, reaching the
/// target's directory level by level without following a link below `root`:
/// a link (or a file) on the way fails the copy, so it never writes elsewhere.
bool CopyFileBelow(const std::string& from, const std::string& root, std::string_view relative,
                   std::string* err, CopyHooks& hooks = NoCopyHooks());

/// Makes the missing levels of the directory `relative` below `root`, top
/// down (umask applies), following no link below `root`; false when a level
/// is a link or a file, or cannot be made.
bool MakeDirectoriesBelow(const std::string& root, std::string_view relative, std::string* err);

/// Told before a landing copy replaces what is at its target: the
/// directory, held, and the name. False, with the reason, keeps the copy from
/// landing and the target as it is; a keeper that moved the old file away
/// (kept versions) leaves the name free for the copy.
class ReplaceKeeper {
 public:
  virtual ~ReplaceKeeper() = default;
  virtual bool BeforeReplace(const HeldDirectory& directory, std::string_view name,
                             std::string* err) = 0;
};

/// True when the directory `directory` below `root` ("" the root itself)
/// was listed whole, since the run lock was taken, and held no staged copy.
using LeftoverFree = std::function<bool(const std::string& root, std::string_view directory)>;

/// Told of a copy that landed: its tag, and its source's size and last-write
/// time as they were when it was copied.
using LandedHandler =
    std::function<void(std::size_t tag, std::uint64_t size, const FileTime& modification)>;

/// What a copier works with, given once where it is made.
struct CopierSettings {
  /// 1 stages each file on the calling thread, in Stage itself;
  /// FileCopier::kWorkersForThisMachine as many as this machine is worth.
  std::size_t workers = 1;
  /// The tests' way in; must outlive the copier.
  CopyHooks* hooks = &NoCopyHooks();
  /// Asked before each landing copy replaces a file (it must outlive the
  /// copier); nullptr asks nobody.
  ReplaceKeeper* keeper = nullptr;
  /// Before its first copy into a directory the copier lists it for an
  /// interrupted run's staged files and removes them; not where this says
  /// there are none (for StageBelow and StageTree).
  LeftoverFree leftover_free;
  /// kYes: each copy is read back and compared with its source while both
  /// are open, and one that differs fails instead of landing (xcopy's /V).
  CompareCopy compare = CompareCopy::kNo;
  /// Told of each landed copy just before the outcome handler; may be empty.
  LandedHandler on_landed;
};

/// Copies files in batches, each replacing its target atomically as
/// CopyFileReplacing does, with one flush of the file system per batch where
/// a copy on its own flushes once per file. A copy is staged first: its data
/// goes into a fresh temporary file ".velmar-<hex>.tmp" beside the target,
/// with the source's permission bits and times. A full batch is made
/// durable (one syncfs per file system) on a thread of its own while the
/// next one is staged; once that is over, its files are renamed over their
/// targets there, each target's copies in the order staged, so of two copies
/// to one target the later one stays. Whenever the process or the machine
/// stops, every target holds its old or its new content; only staged files
/// may be left behind.
///
/// With several workers the files of a batch are staged and renamed side by
/// side on threads of the copier's own, a few workers in one directory at
/// once and each target's copies renamed in the order staged, so the
/// targets end as one worker would leave them. Stage then
/// refuses at once only what it cannot reach; every other failure reaches
/// the handler. The handler is only ever called on the thread that calls
/// Stage and Finish, in the order the copies landed (or failed to).
///
/// A file whose staging finds no room (ENOSPC, EDQUOT) is tried once more
/// after everything staged before it has landed, so that the targets
/// replaced meanwhile free their room for it.
class FileCopier {
 public:
  /// Told of a staged copy that failed after it was staged: its tag, its
  /// source and why.
  using FailureHandler =
      std::function<void(std::size_t tag, const std::string& from, const std::string& err)>;
  /// Told of each staged copy once it has ended: its tag, its source, and
  /// why it failed; `err` is nullptr when the copy landed.
  using OutcomeHandler =
      std::function<void(std::size_t tag, const std::string& from, const std::string* err)>;

  /// A batch is flushed once it holds this many files or bytes, or later,
  /// when the batch before it is still being flushed.
  static constexpr std::size_t kMaxBatchFiles = 256;
  static constexpr std::uint64_t kMaxBatchBytes = std::uint64_t{256} << 20;

  /// Workers as WorkersFor(Work::kCopying) gives (platform/worker_pool.h).
  static constexpr std::size_t kWorkersForThisMachine = 0;

  /// `on_outcome` hears of every staged copy that lands or fails.
  FileCopier(OutcomeHandler on_outcome, CopierSettings settings);
  /// A copier that tells of failures only.
  explicit FileCopier(FailureHandler on_failure, std::size_t workers = 1,
                      CopyHooks& hooks = NoCopyHooks());
  FileCopier(const FileCopier&) = delete;
  FileCopier& operator=(const FileCopier&) = delete;
  /// Removes the staged files that have not landed.
  ~FileCopier();

  /// Stages a copy of `from` over `to`; refuses what CopyFileReplacing refuses.
  bool Stage(const std::string& from, const std::string& to, std::size_t tag, std::string* err);
  /// Stages a copy to `relative` below `root`, reached as CopyFileBelow reaches
  /// it.
  bool StageBelow(const std::string& from, const std::string& root, std::string_view relative,
                  std::size_t tag, std::string* err);
  /// Stages a copy of `relative` below `source_root` to `relative` below
  /// `target_root`, both reached the same way: a link in place of a source
  /// directory is refused, and a link at the source file is followed only as
  /// HeldDirectory::OpenListedFile allows. The source is shown (in `err` and
  /// to the handler) as `source_root`, '/', `relative`.
  bool StageTree(const std::string& source_root, const std::string& target_root,
                 std::string_view relative, std::size_t tag, std::string* err);
  /// StageTree with the source at a path of its own, `source_relative`
  /// below `source_root` (a file that moved within a tree).
  bool StageTree(const std::string& source_root, std::string_view source_relative,
                 const std::string& target_root, std::string_view relative, std::size_t tag,
                 std::string* err);
  /// Lands everything staged and makes all renames durable; call after the last
  /// Stage.
  void Finish();

 private:
  /// The batch being staged, the one being flushed, and what was renamed.
  struct Pipeline;
  std::unique_ptr<Pipeline> pipeline_;
};

}  // namespace platform
