// Staging one copy, and flushing or dropping a batch of staged copies.
#include "platform/posix/copy_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "platform/open_files.h"
#include "platform/path.h"

namespace platform {

namespace {

/// A source that changes while it is copied is copied again this many times
/// in all; then the copy fails rather than land a mix of old and new.
constexpr int kCopyAttempts = 4;

bool Same(const FileTime& a, const struct statx_timestamp& b) {
  return a.seconds == b.tv_sec && a.nanoseconds == b.tv_nsec;
}

/// The source is still what was read: its name still leads to the file
/// opened (it was not replaced meanwhile), and that file has the size, the
/// modification time and the change time it had when opened. One status
/// call by name tells both: the same inode has the open file's status.
bool SourceUnchanged(const CopyJob& job, const EntryStatus& opened) {
  constexpr unsigned kFields = STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
  struct statx now;
  int found = job.source ? statx(job.source->held.fd(), job.source_name.c_str(), 0, kFields, &now)
                         : statx(AT_FDCWD, job.from.c_str(), 0, kFields, &now);
  return found == 0 && makedev(now.stx_dev_major, now.stx_dev_minor) == opened.device &&
         now.stx_ino == opened.inode && now.stx_size == opened.size &&
         Same(opened.modification, now.stx_mtime) && Same(opened.change, now.stx_ctime);
}

}  // namespace

void StageJob(CopyJob& job, CopyHooks& hooks, TargetJudged judged) {
  hooks.Reached(job.target->held.shown());
  const HeldDirectory& dir = job.target->held;
  job.err.clear();
  job.file = StagedFile{};
  if (judged == TargetJudged::kAlsoBeforeCopy && !MayReplace(dir, job.name, &job.err)) return;
  std::string_view source_name =
      job.source ? std::string_view(job.source_name) : LastName(job.from);
  if (IsOurStagedCopy(source_name)) {
    job.err = job.from + ": a staged copy, not a file to copy";
    return;
  }
  if (job.source) hooks.SourceReached(job.source->held.shown());
  for (int attempt = 1;; ++attempt) {
    Descriptor source;
    EntryStatus status;
    if (job.source) {
      if (!job.source->held.OpenListedFile(job.source_name, &source, &status, &job.err)) return;
    } else if (!OpenSourceByPath(job.from, &source, &status, &job.err)) {
      return;
    }
    job.staged = StageFile(dir, source, status, job.from, hooks, &job.file, &job.err, job.compare);
    // A copy unlike a source that stayed the same went wrong; unlike one
    // that changed meanwhile, it is made again.
    if (!job.staged && !job.file.differs) return;
    if (job.staged) hooks.SourceCopied(job.from, attempt);
    if (SourceUnchanged(job, status)) {
      if (!job.staged) job.err = dir.Shown(job.name) + ": " + job.err;
      return;
    }
    if (job.staged) unlinkat(dir.fd(), job.file.temp_name.c_str(), 0);
    job.staged = false;
    job.file = StagedFile{};
    if (attempt == kCopyAttempts) {
      job.err = job.from + ": changed while it was copied (tried " + std::to_string(kCopyAttempts) +
                " times)";
      return;
    }
  }
}

void CopyBatch::StageOwned(CopyJob& job, CopyHooks& hooks) {
  StageOwned(job, [&hooks](CopyJob& next) { StageJob(next, hooks, TargetJudged::kAtLandingOnly); });
}

void CopyBatch::StageOwned(CopyJob& job, const std::function<void(CopyJob&)>& stage) {
  {
    std::lock_guard<std::mutex> lock(owners_mutex);
    Owners& owner = owners[job.directory];
    if (owner.workers == kWorkersInOneDirectory) {
      owner.waiting.push_back(&job);
      return;
    }
    ++owner.workers;
  }
  for (CopyJob* next = &job; next != nullptr;) {
    stage(*next);
    if (next->staged) bytes += next->file.size;
    std::lock_guard<std::mutex> lock(owners_mutex);
    auto owner = owners.find(job.directory);
    if (!owner->second.waiting.empty()) {
      next = owner->second.waiting.front();
      owner->second.waiting.pop_front();
    } else if (--owner->second.workers == 0) {
      owners.erase(owner);
      next = nullptr;
    } else {
      next = nullptr;
    }
  }
}

std::size_t BatchDirectoryBudget() {
  // Two batches are held at once, the one staged and the one flushed, and
  // each target directory may come with its source's: four descriptors a
  // directory. What is reserved is for the rest (the walk's levels, the
  // workers' open files, catalogs, logs, listings).
  constexpr std::size_t kMost = 256;
  constexpr std::size_t kLeast = 8;
  constexpr std::size_t kReserved = 128;
  std::size_t limit = OpenFileLimit();
  std::size_t share = limit > kReserved ? (limit - kReserved) / 4 : 0;
  return std::clamp(share, kLeast, kMost);
}

void CopyBatch::Flush() {
  std::vector<std::uint64_t> flushed;
  if (jobs.size() >= kFlushEachBelow) {
    for (const FileSystem& fs : file_systems)
      if (fs.fd >= 0 && syncfs(fs.fd) == 0) flushed.push_back(fs.device);
  }
  for (const auto& job : jobs) {
    if (!job->staged) continue;
    for (std::uint64_t device : flushed)
      job->durable = job->durable || device == job->target->device;
    // A small batch, or no flush for the file system or a failed one: each
    // file on its own, so that only a file that failed is left out.
    if (!job->durable) job->durable = SyncStaged(job->target->held, job->file.temp_name, &job->err);
  }
}

void CopyBatch::RemoveStaged(WorkerPool* workers) {
  // A stop waits for this: thousands of staged copies are removed by all the
  // workers at once, each taking a run of them.
  constexpr std::size_t kShare = 64;
  TaskGroup removing;
  auto remove = [this](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const CopyJob& job = *jobs[i];
      if (job.staged) unlinkat(job.target->held.fd(), job.file.temp_name.c_str(), 0);
    }
  };
  std::size_t begin = 0;
  if (workers) {
    for (; begin + kShare < jobs.size(); begin += kShare)
      workers->Post(&removing, [remove, begin] { remove(begin, begin + kShare); });
  }
  remove(begin, jobs.size());
  if (workers) workers->Wait(&removing, false);
  jobs.clear();
}

BatchTargets::~BatchTargets() {
  for (const KnownFileSystem& fs : file_systems_)
    if (fs.fd >= 0) close(fs.fd);
}

BatchTargets::KnownFileSystem* BatchTargets::Find(std::uint64_t device) {
  for (KnownFileSystem& fs : file_systems_)
    if (fs.device == device) return &fs;
  return nullptr;
}

std::size_t BatchTargets::Adopt(CopyBatch& batch, const std::shared_ptr<const Directory>& dir) {
  std::vector<std::shared_ptr<const Directory>>& directories = batch.directories;
  if (!directories.empty() && directories.back() == dir) return directories.size() - 1;
  directories.push_back(dir);
  const KnownFileSystem* fs = Find(dir->device);
  if (fs == nullptr) {
    int sync_fd = openat(dir->held.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    file_systems_.push_back({{dir->device, sync_fd}, false});
    fs = &file_systems_.back();
  }
  bool known = false;
  for (const FileSystem& used : batch.file_systems) known = known || used.device == fs->device;
  if (!known) batch.file_systems.push_back({fs->device, fs->fd});
  return directories.size() - 1;
}

void BatchTargets::NoteLanded(const CopyBatch& batch) {
  std::vector<bool> renamed_into(batch.directories.size(), false);
  for (const auto& job : batch.jobs) {
    if (!job->landed) continue;
    ++renames_;
    renamed_into[job->directory] = true;
    Find(job->target->device)->renamed = true;
  }
  // The directories of the first few renames are flushed one by one at
  // the end; beyond those the file systems are.
  for (std::size_t i = 0; i < batch.directories.size(); ++i) {
    if (renamed_into[i] && renames_ < kFlushEachBelow) renamed_in_.push_back(batch.directories[i]);
  }
}

void BatchTargets::MakeRenamesDurable() {
  if (renames_ >= kFlushEachBelow) {
    for (KnownFileSystem& fs : file_systems_)
      if (fs.renamed && fs.fd >= 0) syncfs(fs.fd);
  } else {
    // The copy is in place whatever this says, so a failure here is not
    // the copy's failure.
    for (const auto& dir : renamed_in_) dir->held.Sync(nullptr);
  }
  renamed_in_.clear();
  for (KnownFileSystem& fs : file_systems_) fs.renamed = false;
  renames_ = 0;
}

std::unique_ptr<WorkerPool> StagingWorkers(std::size_t count) {
  if (count == 0) count = WorkersFor(Work::kCopying);
  std::unique_ptr<WorkerPool> pool;
  if (count > 1) pool = std::make_unique<WorkerPool>(count);
  if (pool && pool->empty()) pool.reset();
  return pool;
}

void DropBatches(WorkerPool* workers, CopyBatch& in_flight, CopyBatch& current,
                 std::future<void>& flushing) {
  if (workers) {
    workers->Wait(&in_flight.staging, true);
    workers->Wait(&current.staging, true);
  }
  if (flushing.valid()) flushing.wait();
  in_flight.RemoveStaged(workers);
  current.RemoveStaged(workers);
}

std::future<void> StartFlush(std::function<void()> flush) {
  try {
    return std::async(std::launch::async, std::move(flush));
  } catch (const std::system_error&) {
    flush();
    std::promise<void> done;
    done.set_value();
    return done.get_future();
  }
}

bool BatchIsDue(const BatchLimits& limits, std::size_t files, std::uint64_t bytes,
                std::size_t directories, std::size_t directory_budget,
                const std::future<void>& flushing) {
  bool full = files >= limits.files || bytes >= limits.bytes;
  bool grown =
      files >= limits.grown_files || bytes >= limits.grown_bytes || directories >= directory_budget;
  if (!full && !grown) return false;
  if (grown || !flushing.valid()) return true;
  return flushing.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace platform
