// The threads of a WorkerPool and their queue.
#include "platform/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <system_error>

namespace platform {

namespace {

std::atomic<std::size_t> g_started{0};

}  // namespace

WorkerPool::WorkerPool(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    try {
      threads_.emplace_back([this] { Work(); });
      ++g_started;
    } catch (const std::system_error&) {
      break;  // fewer threads to be had: those there are do the work
    }
  }
}

std::size_t WorkerPool::StartedSoFar() { return g_started.load(); }

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::Post(TaskGroup* group, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted under the lock that also guards the queue, so a Wait on this group cannot see zero
    // while the task is queued.
    ++group->pending;
    queue_.push_back({group, std::move(task)});
  }
  wake_.notify_one();
}

void WorkerPool::PostFirst(TaskGroup* group, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++group->pending;
    queue_.push_front({group, std::move(task)});
  }
  wake_.notify_one();
}

void WorkerPool::Wait(TaskGroup* group, bool drop) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (drop) {
    for (Entry& entry : queue_) {
      if (entry.group != group || !entry.task) continue;
      // The entry stays in the queue, emptied; Work discards it without touching its group, which
      // may be gone once Wait has returned.
      entry.task = nullptr;
      --group->pending;
    }
    done_.notify_all();
  }
  done_.wait(lock, [group] { return group->pending == 0; });
}

void WorkerPool::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Reached with an empty queue only when stopping, so tasks still queued at destruction are run
    // before the threads end.
    if (queue_.empty()) return;
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    if (!entry.task) continue;
    // The task runs without the lock, so other threads can take work and the task itself may post
    // more.
    lock.unlock();
    entry.task();
    lock.lock();
    // The count falls after the task has returned, under the lock again; the last one wakes the
    // waiters, which each check their own group.
    if (--entry.group->pending == 0) done_.notify_all();
  }
}

std::size_t CpusOfThisProcess() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
  return 1;
}

std::size_t WorkersFor(Work work, std::size_t tasks) {
  std::size_t least = 1;
  std::size_t most = 1;
  switch (work) {
    case Work::kListing:
      least = 2;
      most = 8;
      break;
    case Work::kCopying:
      least = 4;
      most = 12;
      break;
    case Work::kComparing:
      most = 16;
      break;
    case Work::kReadingBack:
      most = 8;
      break;
  }
  std::size_t workers = std::clamp(CpusOfThisProcess(), least, most);
  return std::max<std::size_t>(1, std::min(workers, tasks));
}

}  // namespace platform
