// Staging one copy, and flushing or dropping a batch of staged copies.
#include "platform/posix/copy_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/path.h"

namespace platform {

void StageJob(CopyJob& job, CopyHooks& hooks) {
  hooks.Reached(job.target->held.shown());
  const HeldDirectory& dir = job.target->held;
  job.err.clear();
  job.file = StagedFile{};
  if (!MayReplace(dir, job.name, &job.err)) return;
  std::string_view source_name = job.source ? std::string_view(job.source_name) : LastName(job.from);
  if (IsOurStagedCopy(source_name)) {
    job.err = job.from + ": a staged copy, not a file to copy";
    return;
  }
  Descriptor source;
  EntryStatus status;
  if (job.source) {
    hooks.SourceReached(job.source->held.shown());
    if (!job.source->held.OpenListedFile(job.source_name, &source, &status, &job.err)) return;
  } else if (!OpenSourceByPath(job.from, &source, &status, &job.err)) {
    return;
  }
  job.staged = StageFile(dir, source, status, job.from, hooks, &job.file, &job.err);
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
    if (!job->durable)
      job->durable = SyncStaged(job->target->held, job->file.temp_name, &job->err);
  }
}

void CopyBatch::RemoveStaged() {
  for (const auto& job : jobs)
    if (job->staged) unlinkat(job->target->held.fd(), job->file.temp_name.c_str(), 0);
  jobs.clear();
}

}  // namespace platform
