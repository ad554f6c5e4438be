// The run's thread and the window thread's loop that carries out its calls.
#include "ui/run_thread.h"

#include <thread>

#include <wx/app.h>
#include <wx/evtloop.h>

namespace {

// Longest wait of the loop between two looks at the command; a call or the
// command's end wakes it at once.
constexpr unsigned long kSliceMilliseconds = 50;

}  // namespace

void RunThread::Run(const std::function<void()>& work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = false;
    pending_ = nullptr;
  }
  std::thread worker([this, &work] {
    work();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    wxWakeUpIdle();
  });
  wxGUIEventLoop loop;
  while (ServePending()) loop.DispatchTimeout(kSliceMilliseconds);
  worker.join();
}

bool RunThread::ServePending() {
  const std::function<void()>* call = nullptr;
  std::function<void()> posted;
  bool finished = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    posted.swap(posted_);
    finished = finished_;
    call = pending_;
  }
  // The posted call went out before the waited one, so it runs first.
  if (posted) posted();
  if (finished) return false;
  if (!call) return true;
  (*call)();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = nullptr;
  }
  served_.notify_all();
  return true;
}

void RunThread::Post(std::function<void()> call) {
  std::lock_guard<std::mutex> lock(mutex_);
  posted_ = std::move(call);
}

void RunThread::Call(const std::function<void()>& call) {
  std::unique_lock<std::mutex> lock(mutex_);
  pending_ = &call;
  lock.unlock();
  wxWakeUpIdle();
  lock.lock();
  served_.wait(lock, [this, &call] { return pending_ != &call; });
}
