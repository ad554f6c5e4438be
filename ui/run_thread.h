// A run on a thread of its own while the window's thread serves the window.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

/// Runs one command on a thread of its own while the window's thread goes on
/// serving its events (paints, moves, the window manager's pings, clicks).
/// The command hands every call that touches a window to the window's thread
/// through Call and waits for it. Such calls run only at this loop's own
/// level, never inside a box that the window's thread has open meanwhile, so
/// that the command's own boxes never stack on one it does not know of.
class RunThread {
 public:
  RunThread() = default;
  RunThread(const RunThread&) = delete;
  RunThread& operator=(const RunThread&) = delete;

  /// On the window's thread: runs `work` on a new thread and serves its
  /// calls and the window's events until it has returned.
  void Run(const std::function<void()>& work);
  /// On the command's thread: runs `call` on the window's thread, waits.
  void Call(const std::function<void()>& call);
  /// On the command's thread: has `call` run on the window's thread before
  /// the next waited call and at the latest one slice from now, without
  /// waiting; a later post replaces one not yet run. For the gauge, which
  /// is stepped once a file: a wait for each step would slow the run.
  void Post(std::function<void()> call);

 private:
  /// Runs the call that waits, if any; false once the command has returned.
  bool ServePending();

  std::mutex mutex_;
  std::condition_variable served_;
  const std::function<void()>* pending_ = nullptr;
  std::function<void()> posted_;
  bool finished_ = false;
};
