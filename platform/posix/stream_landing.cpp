// Streamed copies staged beside their targets by workers, flushed a batch
// at a time and renamed over them on a thread of their own, as the copier
// does with its own.
#include "platform/stream_landing.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <utility>

#include "platform/descriptor.h"
#include "platform/error_text.h"
#include "platform/path.h"
#include "platform/posix/copy_batch.h"
#include "platform/posix/held_path.h"
#include "platform/posix/landing.h"
#include "platform/posix/staging_file.h"
#include "platform/staging.h"
#include "platform/worker_pool.h"

namespace platform {
namespace {

/// A copy up to this size is held until it ends and then staged by a
/// worker; a larger one is written as it comes, by the receiving thread.
constexpr std::size_t kHeldCopy = std::size_t{1} << 20;
/// Bytes held for copies not yet staged, at most: then the receiving thread
/// waits for the workers, which bounds the memory a fast sender costs.
constexpr std::uint64_t kMaxHeldBytes = std::uint64_t{2} << 20;
/// While a batch is flushed the next one grows up to these limits.
constexpr BatchLimits kLimits = {StreamLanding::kMaxBatchFiles, StreamLanding::kMaxBatchBytes,
                                 4 * StreamLanding::kMaxBatchFiles,
                                 4 * StreamLanding::kMaxBatchBytes};
/// Marks permission bits the umask would cut: set once the copy is written.
constexpr std::uint32_t kModeAfterwards = 0x80000000u;

void Fail(CopyJob& job, std::string reason) {
  if (job.err.empty()) job.err = std::move(reason);
  job.staged = false;
}

void DropStaged(CopyJob& job, Descriptor& file) {
  file.Close();
  if (!job.file.temp_name.empty()) unlinkat(job.target->held.fd(), job.file.temp_name.c_str(), 0);
  job.file.temp_name.clear();
  job.staged = false;
}

/// Creates the staging file of the streamed `job`, with its permission bits
/// where the umask leaves them whole.
bool CreateStaged(CopyJob& job, Descriptor* file) {
  StreamedCopy& streamed = *job.streamed;
  mode_t mode = streamed.permissions & 0777;
  bool whole = (mode & ~StartingUmask()) == mode;
  if (!whole) streamed.permissions |= kModeAfterwards;
  bool out_of_room = false;
  *file = Descriptor(CreateStagingFile(job.target->held, whole ? mode : 0600, &job.file.temp_name,
                                       &out_of_room, &job.err));
  if (file->valid()) return true;
  job.file.temp_name.clear();
  return false;
}

bool WriteStaged(CopyJob& job, Descriptor& file, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(file.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      Fail(job, LastCallFailure("write", job.target->held.Shown(job.name)));
      DropStaged(job, file);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    job.file.size += static_cast<std::uint64_t>(written);
  }
  return true;
}

/// Gives the written copy its mode and times and closes it: staged.
bool EndStaged(CopyJob& job, Descriptor& file) {
  const StreamedCopy& streamed = *job.streamed;
  std::string shown = job.target->held.Shown(job.name);
  std::string err;
  if ((streamed.permissions & kModeAfterwards) != 0 &&
      !SetFileMode(file, streamed.permissions & 07777, shown, &err)) {
    Fail(job, err);
  } else if (!SetFileTimes(file, streamed.access, streamed.modification, shown, &err)) {
    Fail(job, err);
  } else if (file.Close() != 0) {
    Fail(job, LastCallFailure("close", shown));
  } else {
    job.staged = true;
    return true;
  }
  DropStaged(job, file);
  return false;
}

}  // namespace

struct StreamLanding::Pipeline {
  explicit Pipeline(std::size_t workers) {
    pool = StagingWorkers(workers);
    landing = std::make_unique<Landing>(NoCopyHooks(), nullptr, pool.get());
    ready = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }

  ~Pipeline() {
    // What never landed goes: a half-written copy is nobody's file.
    abandoned = true;
    DropBatches(pool.get(), *in_flight, *current, flushing);
    if (job && file.valid()) DropStaged(*job, file);
    pool.reset();
    if (ready >= 0) close(ready);
  }

  /// The directory `below` the root, reached (and made) level by level; the
  /// last one is held on, as copies come directory by directory.
  bool Reach(std::string_view below, bool make_directories,
             std::shared_ptr<const Directory>* directory, std::string* err) {
    if (below.empty()) {
      *directory = root;
      return true;
    }
    if (last_directory && below == last_below) {
      *directory = last_directory;
      return true;
    }
    auto reached = std::make_shared<Directory>();
    if (!root->held.OpenBelow(below, make_directories, &reached->held, err) ||
        !reached->Identify(err))
      return false;
    last_below = std::string(below);
    last_directory = reached;
    *directory = std::move(reached);
    return true;
  }

  /// Puts the copy begun last into the batch being staged: a held one goes
  /// to a worker, one that failed or was written already as it is.
  void Add(bool to_stage) {
    std::unique_ptr<CopyJob> added = std::move(job);
    if (!added->target) {
      // No root to land in: its outcome is known now.
      std::lock_guard<std::mutex> hold(mutex);
      outcomes.push_back({added->tag, false, false, added->err});
      return;
    }
    added->directory = targets_written.Adopt(*current, added->target);
    batch_bytes += added->streamed->bytes.size() + added->file.size;
    if (added->staged) current->bytes += added->file.size;
    CopyJob* posted = added.get();
    CopyBatch* batch = current.get();
    current->jobs.push_back(std::move(added));
    if (to_stage) {
      auto stage = [this](CopyJob& next) { StageHeld(next); };
      if (pool) {
        pool->Post(&batch->staging, [batch, posted, stage] { batch->StageOwned(*posted, stage); });
      } else {
        stage(*posted);
        if (posted->staged) batch->bytes += posted->file.size;
      }
      if (pool && held > kMaxHeldBytes) pool->Wait(&batch->staging, false);
    }
    Advance();
  }

  /// Writes a held copy into its staging file; on a worker.
  void StageHeld(CopyJob& staged) {
    Descriptor out;
    std::string bytes;
    bytes.swap(staged.streamed->bytes);
    if (CreateStaged(staged, &out) && WriteStaged(staged, out, bytes)) EndStaged(staged, out);
    held -= bytes.size();
  }

  bool Flushed() const {
    return flushing.valid() &&
           flushing.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  /// Starts flushing the batch being staged once it is full, and it grows
  /// while the flush before it runs, so that each flush is worth its cost.
  void Advance() {
    if (!BatchIsDue(kLimits, current->jobs.size(), batch_bytes, current->directories.size(),
                    directory_budget, flushing))
      return;
    LandInFlight();
    in_flight = std::move(current);
    current = std::make_unique<CopyBatch>();
    batch_bytes = 0;
    CopyBatch* batch = in_flight.get();
    // Its outcomes go out from the flush thread as soon as it has landed; a
    // keeper's questions wait for the receiving thread, which the end of the
    // flush wakes.
    bool lands = !landing->asks_keeper();
    flushing = StartFlush([this, batch, lands] {
      if (pool) pool->Wait(&batch->staging, false);
      if (abandoned) return;
      batch->Flush();
      if (abandoned) return;
      if (!lands) return Signal();
      landing->LandBatch(*batch);
      Told(*batch);
    });
  }

  /// A flushed batch whose landing waits for this thread.
  bool LandingWaits() const { return Flushed() && landing->asks_keeper(); }

  /// Waits for the batch in flight; notes where it renamed files in.
  void LandInFlight() {
    if (!flushing.valid()) return;
    flushing.get();
    if (!in_flight->landed && !in_flight->jobs.empty()) {
      landing->LandInOrder(*in_flight);
      Told(*in_flight);
    }
    targets_written.NoteLanded(*in_flight);
    in_flight = std::make_unique<CopyBatch>();
  }

  /// Gives the outcomes of a landed batch, in the order begun.
  void Told(const CopyBatch& files) {
    std::vector<LandedCopy> told;
    for (const auto& landed : files.jobs) {
      told.push_back({landed->tag, landed->landed, landed->existed,
                      landed->landed ? std::string() : landed->err});
    }
    {
      std::lock_guard<std::mutex> hold(mutex);
      for (LandedCopy& landed : told) outcomes.push_back(std::move(landed));
    }
    Signal();
  }

  void Signal() {
    std::uint64_t one = 1;
    if (ready >= 0 && write(ready, &one, sizeof one) < 0) {
      // Full counter: the waiting side wakes up anyway.
    }
  }

  /// Lands everything staged and makes every rename durable.
  void Finish() {
    LandInFlight();
    if (pool) pool->Wait(&current->staging, false);
    current->Flush();
    landing->LandBatch(*current);
    Told(*current);
    targets_written.NoteLanded(*current);
    current = std::make_unique<CopyBatch>();
    batch_bytes = 0;
    targets_written.MakeRenamesDurable();
  }

  std::shared_ptr<Directory> root;
  std::string last_below;
  std::shared_ptr<const Directory> last_directory;
  /// Directories whose leftovers were looked for.
  std::set<std::pair<std::uint64_t, std::uint64_t>> cleared;
  BatchTargets targets_written;  ///< only the receiving thread's
  const std::size_t directory_budget = BatchDirectoryBudget();

  std::unique_ptr<WorkerPool> pool;
  std::unique_ptr<Landing> landing;
  std::unique_ptr<CopyBatch> current = std::make_unique<CopyBatch>();
  std::unique_ptr<CopyBatch> in_flight = std::make_unique<CopyBatch>();
  std::uint64_t batch_bytes = 0;  ///< streamed into the batch being staged
  std::future<void> flushing;
  std::atomic<bool> abandoned{false};

  /// The copy begun last, and its staging file while it is written as it comes.
  std::unique_ptr<CopyJob> job;
  Descriptor file;
  bool refused = false;
  std::atomic<std::uint64_t> held{0};

  mutable std::mutex mutex;
  std::vector<LandedCopy> outcomes;
  std::size_t begun = 0;
  std::size_t taken = 0;
  int ready = -1;  ///< an eventfd, readable while outcomes wait
};

StreamLanding::StreamLanding(std::size_t workers)
    : pipeline_(std::make_unique<Pipeline>(workers)) {}

StreamLanding::~StreamLanding() = default;

bool StreamLanding::Open(const std::string& root, std::string* err) {
  auto held = std::make_shared<Directory>();
  if (!HeldDirectory::OpenRoot(root, &held->held, err) || !held->Identify(err)) return false;
  pipeline_->root = std::move(held);
  return true;
}

bool StreamLanding::Begin(std::uint64_t tag, std::string_view relative, bool make_directories,
                          std::uint32_t permissions, const FileTime& access,
                          const FileTime& modification) {
  Pipeline& p = *pipeline_;
  if (p.job) End(false, "copy not ended");
  ++p.begun;
  p.job = std::make_unique<CopyJob>();
  CopyJob& job = *p.job;
  job.tag = tag;
  job.from = std::string(relative);
  job.streamed = std::make_unique<StreamedCopy>();
  job.streamed->permissions = permissions & 07777;
  job.streamed->access = access;
  job.streamed->modification = modification;
  p.refused = false;
  auto refuse = [&](std::string reason) {
    // A refused copy lands nowhere; the root stands in for its directory.
    job.target = p.root;
    job.err = std::move(reason);
    p.refused = true;
    return false;
  };
  if (!p.root || relative.empty() || relative.front() == kPathSeparator ||
      !StaysInsideTree(relative)) {
    if (!p.root) return refuse(std::string(relative) + ": no root to land in");
    return refuse(std::string(relative) + ": path leaves the entry's directory");
  }
  std::size_t cut = relative.rfind(kPathSeparator);
  std::string_view below = cut == std::string_view::npos ? "" : relative.substr(0, cut);
  job.name = std::string(cut == std::string_view::npos ? relative : relative.substr(cut + 1));
  std::string err;
  if (!p.Reach(below, make_directories, &job.target, &err)) return refuse(err);
  // An interrupted run's staged copies go before the first copy lands here.
  if (p.cleared.insert({job.target->device, job.target->inode}).second)
    RemoveLeftovers(job.target->held);
  return true;
}

void StreamLanding::Write(std::string_view bytes) {
  Pipeline& p = *pipeline_;
  if (!p.job || p.refused) return;
  CopyJob& job = *p.job;
  if (p.file.valid()) {
    if (!WriteStaged(job, p.file, bytes)) p.refused = true;
    return;
  }
  std::string& held = job.streamed->bytes;
  held.append(bytes);
  p.held += bytes.size();
  if (held.size() <= kHeldCopy) return;
  // Too large to hold: written from here on as it comes.
  std::string bytes_so_far;
  bytes_so_far.swap(held);
  p.held -= bytes_so_far.size();
  if (!CreateStaged(job, &p.file) || !WriteStaged(job, p.file, bytes_so_far)) p.refused = true;
}

void StreamLanding::End(bool whole, const std::string& reason) {
  Pipeline& p = *pipeline_;
  if (!p.job) return;
  CopyJob& job = *p.job;
  if (!whole && !p.refused) {
    job.err = reason.empty() ? std::string("copy not ended") : reason;
    p.refused = true;
  }
  if (p.refused) {
    if (p.file.valid()) DropStaged(job, p.file);
    p.held -= job.streamed->bytes.size();
    std::string().swap(job.streamed->bytes);
    p.Add(false);
    return;
  }
  if (p.file.valid()) {
    EndStaged(job, p.file);
    p.Add(false);
    return;
  }
  p.Add(true);
}

void StreamLanding::Refuse(std::uint64_t tag, std::string reason) {
  Pipeline& p = *pipeline_;
  if (p.job) End(false, "copy not ended");
  ++p.begun;
  p.job = std::make_unique<CopyJob>();
  p.job->tag = tag;
  p.job->streamed = std::make_unique<StreamedCopy>();
  p.job->target = p.root;
  p.job->err = std::move(reason);
  p.refused = true;
  End(false, {});
}

void StreamLanding::Flush() {
  Pipeline& p = *pipeline_;
  if (p.job) End(false, "copy not ended");
  if (!p.root) return;
  p.Finish();
}

void StreamLanding::set_keeper(ReplaceKeeper* keeper) {
  Pipeline& p = *pipeline_;
  p.landing = std::make_unique<Landing>(NoCopyHooks(), keeper, p.pool.get());
}

std::vector<LandedCopy> StreamLanding::TakeOutcomes() {
  Pipeline& p = *pipeline_;
  if (p.LandingWaits()) p.LandInFlight();
  std::vector<LandedCopy> taken;
  std::lock_guard<std::mutex> hold(p.mutex);
  taken.swap(p.outcomes);
  p.taken += taken.size();
  return taken;
}

std::size_t StreamLanding::waiting() const {
  std::lock_guard<std::mutex> hold(pipeline_->mutex);
  return pipeline_->begun - pipeline_->taken;
}

void StreamLanding::WaitForInputOrOutcome(int fd) {
  int ready = pipeline_->ready;
  pollfd watch[2] = {{fd, POLLIN, 0}, {ready, POLLIN, 0}};
  while (poll(watch, ready >= 0 ? 2 : 1, -1) < 0 && errno == EINTR) {
  }
  // Drained before the outcomes are taken: one that comes later wakes the
  // next wait.
  std::uint64_t count = 0;
  if (ready >= 0 && (watch[1].revents & POLLIN) != 0 && read(ready, &count, sizeof count) < 0) {
    // Drained already.
  }
}

}  // namespace platform
