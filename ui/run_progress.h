// How far a run's work has come: told on the run's thread, shown on the
// window's by the gauge and the frame's status line.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/run_report.h"

/// What the window shows of the work at one moment.
struct ProgressView {
  bool planned = false;  ///< the run's work is known; nothing else is set before
  unsigned files_done = 0;
  unsigned files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  double seconds = 0;   ///< since the work was planned
  std::string current;  ///< the file handled last
};

/// The gauge's position, 0 to 100: the share of the bytes done, of the files
/// where the work has no bytes; 100 only once every file is done.
int GaugePosition(const ProgressView& view);
/// "12 von 100 Dateien, 1,2 MiB von 3,4 MiB, 5,0 MiB/s, noch 0:00:03 – d1/a.txt";
/// the time left only once there is a basis for it. Empty before a plan.
std::string StatusText(const ProgressView& view);

/// The run's work and what is done of it, written on the run's thread and
/// read on the window's.
class RunProgress {
 public:
  /// A new run: nothing planned yet.
  void Reset();
  /// The work ahead; what was done before it is no part of it.
  void Plan(unsigned files, std::uint64_t bytes);
  /// Counts a reported event where it is one of the planned files; a copy
  /// program's events come after it has ended and were counted from its
  /// records already.
  void Told(const RunEvent& event);
  /// A copy program's record of a planned file.
  void HelperHandled(std::string_view relative, std::uint64_t bytes);
  /// A copy program has begun to copy `relative`: the file being copied.
  void HelperBegun(std::string_view relative);
  /// The work is done: the clock stops.
  void End();

  ProgressView View() const;

 private:
  void Count(std::string_view path, std::uint64_t bytes);

  using Clock = std::chrono::steady_clock;
  mutable std::mutex mutex_;
  ProgressView view_;
  bool by_records_ = false;
  Clock::time_point start_{};
  bool ended_ = false;
  Clock::time_point end_{};
};
