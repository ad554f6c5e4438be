// The file copier: stages copies batch by batch, flushes a full batch on a
// thread of its own while the next is staged, and renames it into place.
#include "platform/copier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <system_error>
#include <vector>

#include "platform/copy_hooks.h"
#include "platform/error_text.h"
#include "platform/held_directory.h"
#include "platform/path.h"
#include "platform/posix/copy_batch.h"
#include "platform/posix/held_path.h"
#include "platform/posix/landing.h"
#include "platform/staging.h"
#include "platform/worker_pool.h"

namespace platform {
namespace {

/// The target's directory and its last name of a path; false when it names
/// no file.
bool SplitTarget(std::string_view relative, std::string_view* directory, std::string* name) {
  *directory = relative.find(kPathSeparator) == std::string_view::npos
                   ? std::string_view()
                   : relative.substr(0, relative.rfind(kPathSeparator));
  *name = std::string(LastName(relative));
  return !(name->empty() || *name == "." || *name == "..");
}

/// `relative` below `root` as shown: the two with a separator between them,
/// as they stand.
std::string ShownBelow(const std::string& root, std::string_view relative) {
  std::string shown = root;
  shown += kPathSeparator;
  shown += relative;
  return shown;
}

/// While a batch is being flushed the next one goes on growing, up to these
/// limits; then staging waits for the flush.
constexpr BatchLimits kLimits = {FileCopier::kMaxBatchFiles, FileCopier::kMaxBatchBytes,
                                 16 * FileCopier::kMaxBatchFiles, 4 * FileCopier::kMaxBatchBytes};

}  // namespace

/// The batch being staged, the one being flushed, and the file systems and
/// directories renamed in since the start.
struct FileCopier::Pipeline {
  Pipeline(OutcomeHandler handler, CopierSettings settings)
      : on_outcome(std::move(handler)),
        on_landed(std::move(settings.on_landed)),
        hooks(*settings.hooks),
        compare(settings.compare),
        leftover_free(std::move(settings.leftover_free)) {
    pool = StagingWorkers(settings.workers);  // kWorkersForThisMachine is 0
    landing = std::make_unique<Landing>(hooks, settings.keeper, pool.get());
  }
  ~Pipeline() {
    // What is still queued is never started: nothing of it would land.
    abandoned = true;
    DropBatches(pool.get(), *in_flight, *current, flushing);
    pool.reset();
  }

  /// The index of the directory `dir` in the batch being staged, taken in
  /// when new.
  std::size_t Adopt(const std::shared_ptr<const Directory>& dir) {
    return targets_written.Adopt(*current, dir);
  }

  /// Stages `job`, whose target directory is reached; on the calling thread
  /// without workers, where a failure is told at once.
  bool Stage(std::unique_ptr<CopyJob> job, std::string* err) {
    if (job->target != last_cleaned) {
      // Before the first file of this copier goes there: what is staged then
      // is an interrupted run's.
      last_cleaned = job->target;
      if (cleaned.insert({job->target->device, job->target->inode}).second) {
        hooks.LeftoversSought(job->target->held.shown());
        RemoveLeftovers(job->target->held);
      }
    }
    job->directory = Adopt(job->target);
    job->compare = compare;
    if (pool) {
      CopyJob* posted = job.get();
      CopyBatch* batch = current.get();
      pool->Post(&batch->staging, [this, posted, batch] { batch->StageOwned(*posted, hooks); });
      current->jobs.push_back(std::move(job));
      Advance();
      return true;
    }
    StageJob(*job, hooks);
    if (!job->staged && job->file.out_of_room) {
      // Land what is staged: the targets it replaces free their room.
      std::shared_ptr<const Directory> dir = job->target;
      Commit();
      job->directory = Adopt(dir);
      job->retried = true;
      StageJob(*job, hooks);
    }
    if (!job->staged) {
      SetError(err, job->err);
      // Refused copies in many directories must not pile up descriptors.
      if (job->directory + 1 == current->directories.size() && !HasJobsIn(job->directory))
        current->directories.pop_back();
      return false;
    }
    current->bytes += job->file.size;
    current->jobs.push_back(std::move(job));
    Advance();
    return true;
  }

  /// A target directory the caller knows to be free of leftovers counts as
  /// cleaned.
  void NoteLeftoverFree(const std::string& root, std::string_view directory,
                        const std::shared_ptr<const Directory>& target) {
    if (!leftover_free || target == last_cleaned) return;
    if (leftover_free(root, directory)) cleaned.insert({target->device, target->inode});
  }

  bool HasJobsIn(std::size_t directory) const {
    return !current->jobs.empty() && current->jobs.back()->directory == directory;
  }

  /// Lands the flushed batch once its flush is over, and starts flushing the
  /// batch being staged once it is large enough. It grows while the flush
  /// before it runs, so that each flush is worth its cost.
  void Advance() {
    if (!BatchIsDue(kLimits, current->jobs.size(), current->bytes, current->directories.size(),
                    directory_budget, flushing))
      return;
    LandInFlight();
    in_flight = std::move(current);
    current = std::make_unique<CopyBatch>();
    CopyBatch* batch = in_flight.get();
    WorkerPool* workers = pool.get();
    // The renames follow the flush on its thread, while the next batch is
    // staged; a keeper's questions wait for the staging thread.
    bool lands = !landing->asks_keeper();
    flushing = StartFlush([this, batch, workers, lands] {
      if (workers) workers->Wait(&batch->staging, false);
      // A copier going unfinished removes what it staged: a stop waits
      // for no flush of it.
      if (!abandoned) batch->Flush();
      if (lands && !abandoned) landing->LandBatch(*batch);
    });
  }

  /// Waits for the flush in flight, which lands its files too unless a
  /// keeper has to be asked here, then tells what became of them.
  void LandInFlight() {
    if (!flushing.valid()) return;
    flushing.get();
    if (!in_flight->landed) landing->LandInOrder(*in_flight);
    Told(*in_flight);
    in_flight = std::make_unique<CopyBatch>();
  }

  /// Tells the handler of each copy of a landed batch that failed, in the
  /// order they landed, and notes where files were renamed in.
  void Told(CopyBatch& files) {
    if (files.told.empty())
      for (const auto& job : files.jobs) files.told.push_back(job.get());
    for (CopyJob* job : files.told) {
      if (job->failed && on_outcome) on_outcome(job->tag, job->from, &job->err);
      if (!job->landed) continue;
      if (on_landed) on_landed(job->tag, job->file.size, job->file.modification);
      if (on_outcome) on_outcome(job->tag, job->from, nullptr);
    }
    targets_written.NoteLanded(files);
    files.told.clear();
    files.jobs.clear();
    files.directories.clear();
  }

  /// Lands everything staged so far.
  void Commit() {
    LandInFlight();
    if (pool) pool->Wait(&current->staging, false);
    current->Flush();
    landing->LandBatch(*current);
    Told(*current);
    current = std::make_unique<CopyBatch>();
  }

  /// Lands everything staged and makes every rename durable.
  void Finish() {
    Commit();
    targets_written.MakeRenamesDurable();
  }

  OutcomeHandler on_outcome;
  LandedHandler on_landed;
  CopyHooks& hooks;
  CompareCopy compare;
  std::unique_ptr<CopyBatch> current = std::make_unique<CopyBatch>();
  std::unique_ptr<CopyBatch> in_flight = std::make_unique<CopyBatch>();
  std::future<void> flushing;
  BatchTargets targets_written;
  HeldPath targets;
  HeldPath sources{HeldPath::Identity::kNotRead};
  /// Target directories cleared of leftovers, the last one at hand.
  std::set<std::pair<std::uint64_t, std::uint64_t>> cleaned;
  std::shared_ptr<const Directory> last_cleaned;
  LeftoverFree leftover_free;
  std::unique_ptr<WorkerPool> pool;  ///< none: staging runs in Stage
  std::unique_ptr<Landing> landing;
  /// Directories a batch may hold open; each staged file's directory is one
  /// unless it is the previous file's.
  const std::size_t directory_budget = BatchDirectoryBudget();
  /// Set when the copier goes unfinished: a flushed batch no longer lands.
  std::atomic<bool> abandoned{false};
};

FileCopier::FileCopier(OutcomeHandler on_outcome, CopierSettings settings)
    : pipeline_(std::make_unique<Pipeline>(std::move(on_outcome), std::move(settings))) {}

FileCopier::FileCopier(FailureHandler on_failure, std::size_t workers, CopyHooks& hooks)
    : FileCopier(
          [on_failure = std::move(on_failure)](std::size_t tag, const std::string& from,
                                               const std::string* err) {
            if (err && on_failure) on_failure(tag, from, *err);
          },
          CopierSettings{workers, &hooks, nullptr, {}, CompareCopy::kNo, {}}) {}

FileCopier::~FileCopier() = default;

bool FileCopier::Stage(const std::string& from, const std::string& to, std::size_t tag,
                       std::string* err) {
  std::string directory(ParentPath(to));
  // (assign, not = ".": a false -Wrestrict of GCC 12 once this inlines)
  if (directory.empty()) directory.assign(1, '.');
  std::string name(LastName(to));
  if (name.empty()) {
    SetError(err, to + ": is a directory");
    return false;
  }
  auto job = std::make_unique<CopyJob>();
  auto dir = std::make_shared<Directory>();
  if (!HeldDirectory::OpenRoot(directory, &dir->held, err) || !dir->Identify(err)) return false;
  job->target = std::move(dir);
  job->name = std::move(name);
  job->from = from;
  job->tag = tag;
  return pipeline_->Stage(std::move(job), err);
}

bool FileCopier::StageBelow(const std::string& from, const std::string& root,
                            std::string_view relative, std::size_t tag, std::string* err) {
  std::string_view directory;
  std::string name;
  if (!SplitTarget(relative, &directory, &name)) {
    SetError(err, ShownBelow(root, relative) + ": names no file");
    return false;
  }
  auto job = std::make_unique<CopyJob>();
  if (!pipeline_->targets.Reach(root, directory, &job->target, err)) return false;
  pipeline_->NoteLeftoverFree(root, directory, job->target);
  job->name = std::move(name);
  job->from = from;
  job->tag = tag;
  return pipeline_->Stage(std::move(job), err);
}

bool FileCopier::StageTree(const std::string& source_root, const std::string& target_root,
                           std::string_view relative, std::size_t tag, std::string* err) {
  return StageTree(source_root, relative, target_root, relative, tag, err);
}

bool FileCopier::StageTree(const std::string& source_root, std::string_view source_relative,
                           const std::string& target_root, std::string_view relative,
                           std::size_t tag, std::string* err) {
  std::string from = ShownBelow(source_root, source_relative);
  std::string_view directory;
  std::string name;
  std::string_view source_directory;
  std::string source_name;
  if (!SplitTarget(relative, &directory, &name)) {
    SetError(err, ShownBelow(target_root, relative) + ": names no file");
    return false;
  }
  if (!SplitTarget(source_relative, &source_directory, &source_name)) {
    SetError(err, from + ": names no file");
    return false;
  }
  auto job = std::make_unique<CopyJob>();
  if (!pipeline_->sources.Reach(source_root, source_directory, &job->source, err)) return false;
  if (!pipeline_->targets.Reach(target_root, directory, &job->target, err)) return false;
  pipeline_->NoteLeftoverFree(target_root, directory, job->target);
  job->source_name = std::move(source_name);
  job->name = std::move(name);
  job->from = std::move(from);
  job->tag = tag;
  return pipeline_->Stage(std::move(job), err);
}

void FileCopier::Finish() { pipeline_->Finish(); }

}  // namespace platform
