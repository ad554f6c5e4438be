#include "platform/copier.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/copy_hooks.h"
#include "platform/error_text.h"
#include "platform/held_directory.h"
#include "platform/staging.h"

namespace platform {
namespace {

/// The target's directory and its last name of a path; false when `to`
/// names no file.
bool SplitTarget(std::string_view relative, std::string_view* directory, std::string* name) {
  std::size_t slash = relative.rfind('/');
  *directory = slash == std::string_view::npos ? "" : relative.substr(0, slash);
  *name = std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  return !(name->empty() || *name == "." || *name == "..");
}

/// A batch of fewer files than this is flushed file by file: a file
/// system's flush writes whatever anyone left unwritten there, which costs
/// more than a few files of our own.
constexpr std::size_t kFlushEachBelow = 16;
/// While a batch is being flushed the next one goes on growing, up to these
/// limits; then staging waits for the flush.
constexpr std::size_t kMaxGrownFiles = 16 * FileCopier::kMaxBatchFiles;
constexpr std::uint64_t kMaxGrownBytes = 4 * FileCopier::kMaxBatchBytes;
/// Directories a batch may hold open; each staged file's directory is one
/// unless it is the previous file's.
constexpr std::size_t kMaxBatchDirectories = 256;
/// More workers than this only queue up on the directories' locks.
constexpr std::size_t kMaxWorkers = 8;

/// A directory reached once for all the files staged in it or read from it.
struct Directory {
  HeldDirectory held;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

/// Holds the levels of the directory reached last below one root, so that
/// the next one is reached from the deepest level the two share.
class HeldPath {
 public:
  bool Reach(const std::string& root, std::string_view relative,
             std::shared_ptr<const Directory>* out, std::string* err) {
    if (levels_.empty() || root != root_) {
      levels_.clear();
      names_.clear();
      auto top = std::make_shared<Directory>();
      if (!HeldDirectory::OpenRoot(root, &top->held, err)) return false;
      if (!Identify(top.get(), err)) return false;
      root_ = root;
      levels_.push_back(std::move(top));
    }
    std::vector<std::string_view> names;
    for (std::size_t start = 0; start <= relative.size();) {
      std::size_t end = relative.find('/', start);
      if (end == std::string_view::npos) end = relative.size();
      std::string_view name = relative.substr(start, end - start);
      if (!name.empty() && name != ".") names.push_back(name);
      start = end + 1;
    }
    std::size_t shared = 0;
    while (shared < names.size() && shared < names_.size() && names_[shared] == names[shared])
      ++shared;
    levels_.resize(shared + 1);
    names_.resize(shared);
    for (std::size_t i = shared; i < names.size(); ++i) {
      auto next = std::make_shared<Directory>();
      if (names[i] == "..") {
        SetError(err, levels_.back()->held.Shown(names[i]) + ": leads out of " + root_);
        return false;
      }
      if (!levels_.back()->held.OpenChild(names[i], &next->held, err)) return false;
      if (!Identify(next.get(), err)) return false;
      levels_.push_back(std::move(next));
      names_.emplace_back(names[i]);
    }
    *out = levels_.back();
    return true;
  }

 private:
  static bool Identify(Directory* dir, std::string* err) {
    EntryStatus status;
    if (!dir->held.Status(&status, err)) return false;
    dir->device = status.device;
    dir->inode = status.inode;
    return true;
  }

  std::string root_;
  std::vector<std::string> names_;
  std::vector<std::shared_ptr<const Directory>> levels_;
};

/// One file to stage: where from, where to, and once staged, how it went.
struct Job {
  std::size_t directory;  ///< in its batch
  std::shared_ptr<const Directory> target;
  std::shared_ptr<const Directory> source;  ///< none: `from` is a path
  std::string source_name;
  std::string name;
  std::string from;
  std::size_t tag;
  bool retried = false;
  // Set by the staging:
  bool staged = false;
  StagedFile file;
  std::string err;
  // Set by the flush:
  bool durable = false;
};

/// Stages one job: judges the target, opens the source, writes the copy.
void Run(Job& job) {
  CopyHooks& hooks = ActiveCopyHooks();
  hooks.Reached(job.target->held.shown());
  const HeldDirectory& dir = job.target->held;
  job.err.clear();
  job.file = StagedFile{};
  if (!MayReplace(dir, job.name, &job.err)) return;
  std::string_view source_name = job.source
                                     ? std::string_view(job.source_name)
                                     : std::string_view(job.from).substr(job.from.rfind('/') + 1);
  if (IsStagingName(source_name)) {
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
  job.staged = StageFile(dir, source, status, job.from, &job.file, &job.err);
}

/// A file system written to, with a descriptor opened before the first
/// write there, so that syncfs reports every write error since.
struct FileSystem {
  std::uint64_t device;
  int fd;  ///< -1 when syncfs cannot be used on it
};

/// Staged files and their directories, to be flushed and renamed together.
struct Files {
  std::vector<std::shared_ptr<const Directory>> directories;
  std::vector<std::unique_ptr<Job>> jobs;
  std::vector<FileSystem> file_systems;  ///< those the files lie on
  std::atomic<std::uint64_t> bytes{0};
  std::size_t pending = 0;  ///< jobs still with the workers; under the pool's lock

  /// Makes the staged data durable, or tells for each file why not. Runs
  /// on a thread of its own while the next batch is staged.
  void Flush() {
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

  void RemoveStaged() {
    for (const auto& job : jobs)
      if (job->staged) unlinkat(job->target->held.fd(), job->file.temp_name.c_str(), 0);
    jobs.clear();
  }
};

/// Threads that stage jobs side by side.
class Workers {
 public:
  explicit Workers(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads to be had: those there are do the work
      }
    }
  }
  ~Workers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  bool empty() const { return threads_.empty(); }

  void Post(Files* files, Job* job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++files->pending;
      queue_.push_back({files, job});
    }
    wake_.notify_one();
  }

  /// Waits until every job of `files` is staged, or left alone when `drop`.
  void Wait(Files* files, bool drop) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (drop) {
      for (auto& entry : queue_) {
        if (entry.files != files || entry.job == nullptr) continue;
        entry.job = nullptr;
        --files->pending;
      }
      done_.notify_all();
    }
    done_.wait(lock, [files] { return files->pending == 0; });
  }

 private:
  struct Entry {
    Files* files;
    Job* job;  ///< nullptr once dropped
  };

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      Entry entry = queue_.front();
      queue_.pop_front();
      if (entry.job == nullptr) continue;
      lock.unlock();
      Run(*entry.job);
      if (entry.job->staged) entry.files->bytes += entry.job->file.size;
      lock.lock();
      if (--entry.files->pending == 0) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Entry> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

std::size_t CoresOfThisProcess() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
  unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}

}  // namespace

/// The batch being staged, the one being flushed, and the file systems and
/// directories renamed in since the start.
struct FileCopier::Batch {
  Batch(FailureHandler handler, std::size_t workers) : on_failure(std::move(handler)) {
    if (workers == kWorkersForThisMachine) workers = CoresOfThisProcess();
    if (workers > kMaxWorkers) workers = kMaxWorkers;
    if (workers > 1) pool = std::make_unique<Workers>(workers);
    if (pool && pool->empty()) pool.reset();
  }
  ~Batch() {
    // What is still queued is never started: nothing of it would land.
    if (pool) {
      pool->Wait(in_flight.get(), true);
      pool->Wait(current.get(), true);
    }
    if (flushing.valid()) flushing.wait();
    in_flight->RemoveStaged();
    current->RemoveStaged();
    pool.reset();
    for (const FileSystem& fs : file_systems)
      if (fs.fd >= 0) close(fs.fd);
  }

  /// The index of the directory `dir` in the batch being staged, taken in
  /// when new.
  std::size_t Adopt(const std::shared_ptr<const Directory>& dir) {
    std::vector<std::shared_ptr<const Directory>>& directories = current->directories;
    if (!directories.empty() && directories.back() == dir) return directories.size() - 1;
    directories.push_back(dir);
    const FileSystem* fs = FindFileSystem(dir->device);
    if (fs == nullptr) {
      int sync_fd = openat(dir->held.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      file_systems.push_back({{dir->device, sync_fd}, false});
      fs = &file_systems.back();
    }
    bool known = false;
    for (const FileSystem& used : current->file_systems) known = known || used.device == fs->device;
    if (!known) current->file_systems.push_back({fs->device, fs->fd});
    return directories.size() - 1;
  }

  struct KnownFileSystem : FileSystem {
    bool renamed;  ///< a file was renamed on it since the start
  };

  KnownFileSystem* FindFileSystem(std::uint64_t device) {
    for (KnownFileSystem& fs : file_systems)
      if (fs.device == device) return &fs;
    return nullptr;
  }

  /// Stages `job`, whose target directory is reached; on the calling thread
  /// without workers, where a failure is told at once.
  bool Stage(std::unique_ptr<Job> job, std::string* err) {
    if (job->target != last_cleaned) {
      // Before the first file of this copier goes there: what is staged then
      // is an interrupted run's.
      last_cleaned = job->target;
      if (cleaned.insert({job->target->device, job->target->inode}).second)
        RemoveLeftovers(job->target->held);
    }
    job->directory = Adopt(job->target);
    if (pool) {
      pool->Post(current.get(), job.get());
      current->jobs.push_back(std::move(job));
      Advance();
      return true;
    }
    Run(*job);
    if (!job->staged && job->file.out_of_room) {
      // Land what is staged: the targets it replaces free their room.
      std::shared_ptr<const Directory> dir = job->target;
      Commit();
      job->directory = Adopt(dir);
      job->retried = true;
      Run(*job);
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

  bool HasJobsIn(std::size_t directory) const {
    return !current->jobs.empty() && current->jobs.back()->directory == directory;
  }

  bool Flushed() const {
    return flushing.valid() &&
           flushing.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  /// Lands the flushed batch once its flush is over, and starts flushing the
  /// batch being staged once it is large enough. It grows while the flush
  /// before it runs, so that each flush is worth its cost.
  void Advance() {
    bool full = current->jobs.size() >= kMaxBatchFiles || current->bytes >= kMaxBatchBytes;
    bool overfull = current->jobs.size() >= kMaxGrownFiles || current->bytes >= kMaxGrownBytes ||
                    current->directories.size() >= kMaxBatchDirectories;
    if (!full && !overfull) return;
    if (flushing.valid() && !overfull && !Flushed()) return;
    LandInFlight();
    in_flight = std::move(current);
    current = std::make_unique<Files>();
    Files* files = in_flight.get();
    Workers* workers = pool.get();
    try {
      flushing = std::async(std::launch::async, [files, workers] {
        if (workers) workers->Wait(files, false);
        files->Flush();
      });
    } catch (const std::system_error&) {
      // No thread to be had: the flush runs here and now.
      if (workers) workers->Wait(files, false);
      files->Flush();
      std::promise<void> done;
      done.set_value();
      flushing = done.get_future();
    }
  }

  void Fail(const Job& job, const std::string& err) {
    if (job.staged) unlinkat(job.target->held.fd(), job.file.temp_name.c_str(), 0);
    if (on_failure) on_failure(job.tag, job.from, err);
  }

  /// Waits for the flush in flight, then renames each of its files over its
  /// target, in the order staged.
  void LandInFlight() {
    if (!flushing.valid()) return;
    flushing.get();
    Land(*in_flight);
    in_flight = std::make_unique<Files>();
  }

  /// A job the workers could not stage for want of room, staged once more
  /// now that the files before it have landed, and made durable on its own.
  bool Retry(Job& job) {
    job.retried = true;
    Run(job);
    if (!job.staged) return false;
    job.durable = SyncStaged(job.target->held, job.file.temp_name, &job.err);
    return job.durable;
  }

  /// Renames each staged file of `files` over its target, in the order
  /// staged. A file that found no room is staged once more after the others
  /// have landed, unless a later copy goes to the same target: that one has
  /// to land after it, so it is tried again in its place.
  void Land(Files& files) {
    std::vector<bool> renamed_into(files.directories.size(), false);
    long renamed = 0;
    CopyHooks& hooks = ActiveCopyHooks();
    auto land = [&](Job& job) {
      if (!job.staged || !job.durable) return Fail(job, job.err);
      const HeldDirectory& dir = job.target->held;
      // Judged again: an earlier copy, or someone else, may have put a
      // read-only file or a directory there since it was staged.
      std::string err;
      if (!MayReplace(dir, job.name, &err)) return Fail(job, err);
      if (hooks.FailRename(job.name, renamed))
        return Fail(job, CallFailure("rename", dir.Shown(job.name), EIO));
      if (!dir.Rename(job.file.temp_name, job.name, &err)) return Fail(job, err);
      job.staged = false;
      ++renamed;
      ++renames;
      renamed_into[job.directory] = true;
      FindFileSystem(job.target->device)->renamed = true;
    };
    std::vector<Job*> without_room;
    for (std::size_t i = 0; i < files.jobs.size(); ++i) {
      Job& job = *files.jobs[i];
      bool retry = !job.staged && job.file.out_of_room && !job.retried;
      if (retry && !CopiedAgainLater(files, i)) {
        without_room.push_back(&job);
        continue;
      }
      if (retry) Retry(job);
      land(job);
    }
    for (Job* job : without_room) {
      Retry(*job);
      land(*job);
    }
    files.jobs.clear();
    // The directories of the first few renames are flushed one by one at
    // the end; beyond those the file systems are.
    for (std::size_t i = 0; i < files.directories.size(); ++i) {
      if (renamed_into[i] && renames < kFlushEachBelow) renamed_in.push_back(files.directories[i]);
    }
    files.directories.clear();
  }

  static bool CopiedAgainLater(const Files& files, std::size_t i) {
    const Job& job = *files.jobs[i];
    for (std::size_t later = i + 1; later < files.jobs.size(); ++later) {
      const Job& other = *files.jobs[later];
      if (other.name == job.name && other.target->device == job.target->device &&
          other.target->inode == job.target->inode)
        return true;
    }
    return false;
  }

  /// Lands everything staged so far.
  void Commit() {
    LandInFlight();
    if (pool) pool->Wait(current.get(), false);
    current->Flush();
    Land(*current);
    current = std::make_unique<Files>();
  }

  /// Lands everything staged and makes every rename durable.
  void Finish() {
    Commit();
    if (renames >= kFlushEachBelow) {
      for (KnownFileSystem& fs : file_systems)
        if (fs.renamed && fs.fd >= 0) syncfs(fs.fd);
    } else {
      // The copy is in place whatever this says, so a failure here is not
      // the copy's failure.
      for (const auto& dir : renamed_in) dir->held.Sync(nullptr);
    }
    renamed_in.clear();
    for (KnownFileSystem& fs : file_systems) fs.renamed = false;
    renames = 0;
  }

  FailureHandler on_failure;
  std::unique_ptr<Files> current = std::make_unique<Files>();
  std::unique_ptr<Files> in_flight = std::make_unique<Files>();
  std::future<void> flushing;
  std::vector<KnownFileSystem> file_systems;
  /// Directories of the first renames, while there are few.
  std::vector<std::shared_ptr<const Directory>> renamed_in;
  std::size_t renames = 0;
  HeldPath targets;
  HeldPath sources;
  /// Target directories cleared of leftovers, the last one at hand.
  std::set<std::pair<std::uint64_t, std::uint64_t>> cleaned;
  std::shared_ptr<const Directory> last_cleaned;
  std::unique_ptr<Workers> pool;  ///< none: staging runs in Stage
};

FileCopier::FileCopier(FailureHandler on_failure, std::size_t workers)
    : batch_(std::make_unique<Batch>(std::move(on_failure), workers)) {}

FileCopier::~FileCopier() = default;

bool FileCopier::Stage(const std::string& from, const std::string& to, std::size_t tag,
                       std::string* err) {
  std::size_t slash = to.rfind('/');
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
  std::string name = to.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.empty()) {
    SetError(err, to + ": is a directory");
    return false;
  }
  auto job = std::make_unique<Job>();
  auto dir = std::make_shared<Directory>();
  EntryStatus status;
  if (!HeldDirectory::OpenRoot(directory, &dir->held, err) || !dir->held.Status(&status, err))
    return false;
  dir->device = status.device;
  dir->inode = status.inode;
  job->target = std::move(dir);
  job->name = std::move(name);
  job->from = from;
  job->tag = tag;
  return batch_->Stage(std::move(job), err);
}

bool FileCopier::StageBelow(const std::string& from, const std::string& root,
                            std::string_view relative, std::size_t tag, std::string* err) {
  std::string_view directory;
  std::string name;
  if (!SplitTarget(relative, &directory, &name)) {
    SetError(err, root + "/" + std::string(relative) + ": names no file");
    return false;
  }
  auto job = std::make_unique<Job>();
  if (!batch_->targets.Reach(root, directory, &job->target, err)) return false;
  job->name = std::move(name);
  job->from = from;
  job->tag = tag;
  return batch_->Stage(std::move(job), err);
}

bool FileCopier::StageTree(const std::string& source_root, const std::string& target_root,
                           std::string_view relative, std::size_t tag, std::string* err) {
  std::string from = source_root + "/" + std::string(relative);
  std::string_view directory;
  std::string name;
  if (!SplitTarget(relative, &directory, &name)) {
    SetError(err, target_root + "/" + std::string(relative) + ": names no file");
    return false;
  }
  auto job = std::make_unique<Job>();
  if (!batch_->sources.Reach(source_root, directory, &job->source, err)) return false;
  if (!batch_->targets.Reach(target_root, directory, &job->target, err)) return false;
  job->source_name = name;
  job->name = std::move(name);
  job->from = std::move(from);
  job->tag = tag;
  return batch_->Stage(std::move(job), err);
}

void FileCopier::Finish() { batch_->Finish(); }

namespace {

/// Runs one copy as a batch of its own; what failed at the commit goes to
/// `err`.
template <typename StageCall>
bool CopyAlone(StageCall stage, std::string* err) {
  bool failed = false;
  FileCopier copier([&](std::size_t, const std::string&, const std::string& text) {
    failed = true;
    SetError(err, text);
  });
  if (!stage(copier)) return false;
  copier.Finish();
  return !failed;
}

}  // namespace

bool CopyFileReplacing(const std::string& from, const std::string& to, std::string* err) {
  return CopyAlone([&](FileCopier& copier) { return copier.Stage(from, to, 0, err); }, err);
}

bool CopyFileBelow(const std::string& from, const std::string& root, std::string_view relative,
                   std::string* err) {
  return CopyAlone(
      [&](FileCopier& copier) { return copier.StageBelow(from, root, relative, 0, err); }, err);
}

bool MakeDirectoriesBelow(const std::string& root, std::string_view relative, std::string* err) {
  HeldDirectory top;
  HeldDirectory below;
  return HeldDirectory::OpenRoot(root, &top, err) && top.OpenBelow(relative, true, &below, err);
}

}  // namespace platform
