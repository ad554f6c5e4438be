// The progress line a run draws on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "engine/run_tally.h"

/// The line on a terminal that shows how far a run has come: files and bytes
/// done, the rate and the time left, redrawn in place a few times a second.
/// It draws nothing unless it is enabled, which the caller does only when
/// the stream is a terminal.
class ProgressLine {
 public:
  ProgressLine(std::FILE* stream, bool enabled);

  void Expect(unsigned files) { expected_ = files; }
  /// Takes the files and bytes done from the run's tally; redraws when the
  /// last drawing is old enough.
  void Update(const RunTally& tally);
  /// Takes the line off the screen, before other output and at the end.
  void Clear();

 private:
  void Draw();

  std::FILE* stream_;
  bool enabled_;
  bool shown_ = false;
  unsigned expected_ = 0;
  unsigned files_ = 0;
  std::uint64_t bytes_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawn_;
};
