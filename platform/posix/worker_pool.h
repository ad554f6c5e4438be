// Threads that run posted tasks side by side, each task counted in a group
// that can be waited for or dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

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

  void Post(TaskGroup* group, std::function<void()> task);
  /// Posts `task` ahead of every task queued.
  void PostFirst(TaskGroup* group, std::function<void()> task);

  /// Waits until every task of `group` is over; with `drop`, those not yet
  /// started are never run.
  void Wait(TaskGroup* group, bool drop);

  /// The cores this process may run on.
  static std::size_t CoresOfThisProcess();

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
