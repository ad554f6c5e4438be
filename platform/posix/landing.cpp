// Renaming flushed copies over their targets: judged again, shown to the
// keeper, side by side on the workers where that keeps each target's order.
#include "platform/posix/landing.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/error_text.h"
#include "platform/staging.h"

namespace platform {

/// Renames the staged file of `job` over its target. A file system that
/// refuses the target's name (exFAT and FAT: ':', '?' and the like) says
/// "no such file" or "invalid argument" of it; with the staged file still
/// there, that is what is said.
bool Landing::Rename(const HeldDirectory& dir, const CopyJob& job, std::string* err) {
  int refused = hooks_.RefusedName(job.name);
  if (refused == 0 && dir.Rename(job.file.temp_name, job.name, err)) return true;
  int error = refused != 0 ? refused : errno;
  std::string shown = dir.Shown(job.name);
  if (refused != 0) *err = CallFailure("rename", shown, refused);
  struct stat staged;
  if ((error == ENOENT || error == EINVAL) &&
      fstatat(dir.fd(), job.file.temp_name.c_str(), &staged, AT_SYMLINK_NOFOLLOW) == 0)
    *err = shown + ": the recipient's file system does not allow this name (rename: " +
           std::strerror(error) + ")";
  return false;
}

/// Whether `job` is first renamed as LandedWhereNothingWas does.
bool Landing::TriesWhereNothingIs(const CopyJob& job) {
  if (keeper_ || no_exclusive_rename_.load(std::memory_order_relaxed)) return false;
  // Where targets were there lately, a rename that fails first costs a call
  // a copy: tried again only now and then.
  constexpr unsigned kTryAgainEvery = 64;
  if (!expect_new_.load(std::memory_order_relaxed) &&
      since_guess_.fetch_add(1, std::memory_order_relaxed) % kTryAgainEvery != 0)
    return false;
  return hooks_.RefusedName(job.name) == 0;
}

/// Renames the staged file of `job` to its target's name where nothing is
/// there: what stands at the name is then neither judged nor replaced, so
/// a first copy spares the look at every target. False, changing nothing,
/// where something is there (the copy is judged as always) or the file
/// system cannot tell.
bool Landing::LandedWhereNothingWas(const HeldDirectory& dir, const CopyJob& job) {
  if (renameat2(dir.fd(), job.file.temp_name.c_str(), dir.fd(), job.name.c_str(),
                RENAME_NOREPLACE) == 0) {
    expect_new_.store(true, std::memory_order_relaxed);
    return true;
  }
  if (errno == EEXIST) {
    expect_new_.store(false, std::memory_order_relaxed);
  } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
    // Also the answer of a file system that refuses the name: the rename
    // that judges tells which.
    no_exclusive_rename_.store(true, std::memory_order_relaxed);
  }
  return false;
}

/// Lands `job` over its target: judged again, shown to the hooks and the
/// keeper, renamed. Runs on any thread; a failure stays in the job, to be
/// told in turn on the thread that stages.
void Landing::LandJob(CopyJob& job, std::atomic<long>& renamed) {
  if (!job.staged || !job.durable) return Refuse(job, job.err);
  const HeldDirectory& dir = job.target->held;
  auto failed_rename = [&] {
    return hooks_.FailRename(job.name, renamed.load()) &&
           (Refuse(job, CallFailure("rename", dir.Shown(job.name), EIO)), true);
  };
  bool hooked = false;
  if (TriesWhereNothingIs(job)) {
    hooked = true;
    if (failed_rename()) return;
  }
  if (hooked && LandedWhereNothingWas(dir, job)) {
    job.existed = false;
  } else {
    // Judged again: an earlier copy, or someone else, may have put a
    // read-only file or a directory there since it was staged.
    std::string err;
    if (!MayReplace(dir, job.name, &err, &job.existed)) return Refuse(job, err);
    if (!hooked && failed_rename()) return;
    if (keeper_ && !KeepReplaced(dir, job.name, &err)) return Refuse(job, err);
    if (!Rename(dir, job, &err)) return Refuse(job, err);
  }
  job.staged = false;
  job.landed = true;
  ++renamed;
}

void Landing::Refuse(CopyJob& job, std::string err) {
  if (job.staged) unlinkat(job.target->held.fd(), job.file.temp_name.c_str(), 0);
  job.staged = false;
  job.failed = true;
  job.err = std::move(err);
}

/// A job the workers could not stage for want of room, staged once more
/// now that the files before it have landed, and made durable on its own.
bool Landing::Retry(CopyJob& job) {
  job.retried = true;
  StageJob(job, hooks_);
  if (!job.staged) return false;
  job.durable = SyncStaged(job.target->held, job.file.temp_name, &job.err);
  return job.durable;
}

bool Landing::WithoutRoom(const CopyJob& job) {
  return !job.staged && job.file.out_of_room && !job.retried;
}

void Landing::LandBatch(CopyBatch& files) {
  bool short_of_room = false;
  for (const auto& job : files.jobs) short_of_room = short_of_room || WithoutRoom(*job);
  // The keeper reports what it keeps: it is asked on the staging thread.
  if (pool_ && !keeper_ && !short_of_room && files.jobs.size() > 1) {
    LandSideBySide(files);
  } else {
    LandInOrder(files);
  }
}

/// Each worker takes whole targets, so two copies to one target land in
/// their order. A replaced file's blocks are freed (and, with discard,
/// trimmed) inside its rename but after the directory's lock is given up:
/// a directory's renames are shared out too, so that those waits overlap
/// even where a batch holds one wide directory.
void Landing::LandSideBySide(CopyBatch& files) {
  std::size_t shares = std::min(pool_->size(), files.jobs.size());
  std::vector<std::vector<CopyJob*>> shared(shares);
  for (const auto& job : files.jobs) {
    std::uint64_t key = job->target->inode ^ (job->target->device << 32);
    key ^= std::hash<std::string>()(job->name) + 0x9e3779b97f4a7c15ULL + (key << 6) + (key >> 2);
    shared[key % shares].push_back(job.get());
  }
  for (std::vector<CopyJob*>& share : shared) {
    if (share.empty()) continue;
    pool_->PostFirst(&files.landing, [this, &share, &files] {
      for (CopyJob* job : share) LandJob(*job, files.renamed);
    });
  }
  pool_->Wait(&files.landing, false);
  files.landed = true;
}

/// Renames each staged file of `batch` over its target, in the order
/// staged. A file that found no room is staged once more after the others
/// have landed, unless a later copy goes to the same target: that one has
/// to land after it, so it is tried again in its place.
void Landing::LandInOrder(CopyBatch& files) {
  std::vector<CopyJob*> without_room;
  for (std::size_t i = 0; i < files.jobs.size(); ++i) {
    CopyJob& job = *files.jobs[i];
    bool retry = WithoutRoom(job);
    if (retry && !CopiedAgainLater(files, i)) {
      without_room.push_back(&job);
      continue;
    }
    if (retry) Retry(job);
    LandJob(job, files.renamed);
    files.told.push_back(&job);
  }
  for (CopyJob* job : without_room) {
    Retry(*job);
    LandJob(*job, files.renamed);
    files.told.push_back(job);
  }
  files.landed = true;
}

bool Landing::CopiedAgainLater(const CopyBatch& files, std::size_t i) {
  const CopyJob& job = *files.jobs[i];
  for (std::size_t later = i + 1; later < files.jobs.size(); ++later) {
    const CopyJob& other = *files.jobs[later];
    if (other.name == job.name && other.target->device == job.target->device &&
        other.target->inode == job.target->inode)
      return true;
  }
  return false;
}

/// The keeper's turn before a file that is there is replaced.
bool Landing::KeepReplaced(const HeldDirectory& dir, const std::string& name, std::string* err) {
  EntryStatus status;
  if (!dir.Status(name, &status, err)) return false;
  if (status.kind == EntryKind::kMissing || status.kind == EntryKind::kDirectory) return true;
  return keeper_->BeforeReplace(dir, name, err);
}

}  // namespace platform
