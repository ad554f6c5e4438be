// A batch of copies staged beside their targets, made durable together
// before they are renamed over the targets.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/copy_hooks.h"
#include "platform/posix/held_path.h"
#include "platform/staging.h"
#include "platform/worker_pool.h"

namespace platform {

/// A batch of fewer files than this is flushed file by file: a file
/// system's flush writes whatever anyone left unwritten there, which costs
/// more than a few files of our own.
constexpr std::size_t kFlushEachBelow = 16;

/// The most workers staging into one directory at once.
constexpr std::size_t kWorkersInOneDirectory = 4;

/// A copy whose bytes came from a stream rather than a file: what its
/// staging writes, until it has.
struct StreamedCopy {
  std::string bytes;
  std::uint32_t permissions = 0;
  FileTime access;
  FileTime modification;
};

/// One file to stage: where from, where to, and once staged, how it went.
struct CopyJob {
  std::size_t directory = 0;  ///< in its batch
  std::shared_ptr<const Directory> target;
  std::shared_ptr<const Directory> source;  ///< none: `from` is a path
  std::string source_name;
  std::string name;
  std::string from;
  std::size_t tag = 0;
  bool retried = false;
  CompareCopy compare = CompareCopy::kNo;
  std::unique_ptr<StreamedCopy> streamed;  ///< none: read from the source
  // Set by the staging:
  bool staged = false;
  StagedFile file;
  std::string err;
  // Set by the flush:
  bool durable = false;
  // Set by the landing:
  bool existed = false;  ///< a file was there before
  bool landed = false;
  bool failed = false;  ///< `err` says why; told once the batch has landed
};

/// When a job's target is judged (MayReplace) besides just before it lands.
enum class TargetJudged {
  kAlsoBeforeCopy,  ///< a refused copy fails at once, and copies nothing
  kAtLandingOnly,   ///< its failure is told at landing anyway: spares a call a file
};

/// Stages one job: judges the target as told, opens the source, writes the
/// copy.
void StageJob(CopyJob& job, CopyHooks& hooks, TargetJudged judged = TargetJudged::kAlsoBeforeCopy);

/// A file system written to, with a descriptor opened before the first
/// write there, so that syncfs reports every write error since.
struct FileSystem {
  std::uint64_t device;
  int fd;  ///< -1 when syncfs cannot be used on it
};

/// Staged files and their directories, to be flushed and renamed together.
/// Directories a batch may hold open, by the open-file limit: at most 256,
/// fewer where the limit is low, and never so few that a batch is not worth
/// its flush.
std::size_t BatchDirectoryBudget();

struct CopyBatch {
  std::vector<std::shared_ptr<const Directory>> directories;
  std::vector<std::unique_ptr<CopyJob>> jobs;
  std::vector<FileSystem> file_systems;  ///< those the files lie on
  std::atomic<std::uint64_t> bytes{0};
  TaskGroup staging;  ///< jobs still with the workers
  TaskGroup landing;  ///< shares of the renames still with the workers
  std::atomic<long> renamed{0};
  bool landed = false;
  /// Directories being staged into, by their index: the workers in each
  /// and the jobs waiting for one of them.
  struct Owners {
    std::size_t workers = 0;
    std::deque<CopyJob*> waiting;
  };
  std::mutex owners_mutex;
  std::unordered_map<std::size_t, Owners> owners;
  /// The jobs in the order they landed, when that is not the order staged.
  std::vector<CopyJob*> told;

  /// Stages `job` on one of the few workers that own its directory for the
  /// while: a job whose directory has its share of workers already waits
  /// in their queue. Only the staged file's creation takes the directory's
  /// lock, so a few workers gain in one wide directory (the copies' data
  /// and times overlap) where many would queue on that lock. Its target
  /// is judged at landing only.
  void StageOwned(CopyJob& job, CopyHooks& hooks);
  /// The same with another way of staging a job.
  void StageOwned(CopyJob& job, const std::function<void(CopyJob&)>& stage);
  /// Makes the staged data durable, or tells for each file why not. Runs
  /// on a thread of its own while the next batch is staged.
  void Flush();
  /// Removes the staged files of the jobs and forgets the jobs.
  void RemoveStaged(WorkerPool* workers = nullptr);
};

/// The file systems and directories a copier's batches go to: a descriptor
/// for each file system, opened before the first write there, and the
/// renames since they were last made durable. Used by one thread.
class BatchTargets {
 public:
  BatchTargets() = default;
  ~BatchTargets();
  BatchTargets(const BatchTargets&) = delete;
  BatchTargets& operator=(const BatchTargets&) = delete;

  /// The index of `dir` in `batch`, taken in when new, with its file system.
  std::size_t Adopt(CopyBatch& batch, const std::shared_ptr<const Directory>& dir);
  /// Notes where the copies of the landed `batch` were renamed in.
  void NoteLanded(const CopyBatch& batch);
  /// Makes every rename noted so far durable: beyond a few, each file
  /// system with one syncfs; else each directory renamed in.
  void MakeRenamesDurable();

 private:
  struct KnownFileSystem : FileSystem {
    bool renamed;  ///< a file was renamed on it since the renames were last made durable
  };
  KnownFileSystem* Find(std::uint64_t device);

  std::vector<KnownFileSystem> file_systems_;
  /// Directories of the first renames, while there are few.
  std::vector<std::shared_ptr<const Directory>> renamed_in_;
  std::size_t renames_ = 0;
};

/// The workers that stage copies, `count` of them (0: as many as
/// WorkersFor(Work::kCopying) gives); none where that is one or none starts.
std::unique_ptr<WorkerPool> StagingWorkers(std::size_t count);

/// A copier that goes unfinished: what is queued of both batches is never
/// started, the flush in flight is waited for, and what they staged goes.
void DropBatches(WorkerPool* workers, CopyBatch& in_flight, CopyBatch& current,
                 std::future<void>& flushing);

/// Runs `flush` on a thread of its own; here and now when no thread is to
/// be had.
std::future<void> StartFlush(std::function<void()> flush);

/// How far a batch grows: it goes to its flush once full, as soon as the
/// flush before it is over, and once grown whatever, so that each flush is
/// worth its cost and staging waits only for a batch that is far ahead.
struct BatchLimits {
  std::size_t files = 0;
  std::uint64_t bytes = 0;
  std::size_t grown_files = 0;
  std::uint64_t grown_bytes = 0;
};

/// Whether the batch being staged (its `files`, `bytes` and `directories`
/// out of `directory_budget`) goes to its flush now, with `flushing` the
/// flush before it, if any.
bool BatchIsDue(const BatchLimits& limits, std::size_t files, std::uint64_t bytes,
                std::size_t directories, std::size_t directory_budget,
                const std::future<void>& flushing);

}  // namespace platform
