// Threads that run posted tasks side by side, each task counted in a group
// that can be waited for or dropped; and the one rule for how many there are.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

/// The work a pool is for, which sets how many workers it starts.
enum class Work { kListing, kCopying, kComparing, kReadingBack };

/// The one rule for how many workers: as many as the CPUs this process may
/// run on (sched_getaffinity, so `taskset -c 0,1` means two, whatever the
/// machine has), raised to the least and cut to the most the work gains from,
/// and never more than `tasks`, where the caller knows how many there are:
///
///   kListing      2 to 8   listings wait on the disk more than on a core;
///                          more than eight gain nothing
///   kCopying      4 to 12  a copy waits on the allocation, the journal and
///                          the trim of a replaced file more than it computes;
///                          more than twelve only queue on the file system's
///                          locks (15 cores: 12 workers took 2.1, 1.8 and
///                          1.7 s for the 100,000-file update, 8 took 3.4, 2.5
///                          and 2.8 s, 16 took 2.3, 2.5 and 1.5 s)
///   kComparing    1 to 16  reading and comparing two files keeps a core busy
///   kReadingBack  1 to 8   each worker reads copies back a run at a time
std::size_t WorkersFor(Work work, std::size_t tasks = static_cast<std::size_t>(-1));

/// The CPUs this process may run on, at least one.
std::size_t CpusOfThisProcess();

/// Tasks posted together, to be waited for together.
struct TaskGroup {
  std::size_t pending = 0;  ///< tasks not yet over; under the pool's lock
};

class WorkerPool {
 public:
  /// Starts up to `count` threads; fewer when the system gives fewer.
  explicit WorkerPool(std::size_t count);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  bool empty() const { return threads_.empty(); }

  std::size_t size() const { return threads_.size(); }

  /// The threads every pool of this process has started so far.
  static std::size_t StartedSoFar();

  void Post(TaskGroup* group, std::function<void()> task);
  /// Posts `task` ahead of every task queued.
  void PostFirst(TaskGroup* group, std::function<void()> task);

  /// Waits until every task of `group` is over; with `drop`, those not yet
  /// started are never run.
  void Wait(TaskGroup* group, bool drop);

 private:
  struct Entry {
    TaskGroup* group;
    std::function<void()> task;  ///< empty once dropped
  };

  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Entry> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace platform
