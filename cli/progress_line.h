// The progress line a run draws on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "engine/run_report.h"
#include "engine/run_tally.h"

/// The line on a terminal that shows how far a run has come: files and bytes
/// done, the rate and the time left, redrawn in place a few times a second.
/// It draws nothing unless it is enabled, which the caller does only when
/// the stream is a terminal. The time left is shown once there is a basis
/// for it: a second of work and a hundredth of the files.
class ProgressLine {
 public:
  /// How a drawing takes the older one off: an escape sequence, or, for a
  /// terminal that knows none (TERM=dumb), blanks.
  enum class Erase { kEscape, kBlanks };

  ProgressLine(std::FILE* stream, bool enabled, Erase erase = Erase::kEscape);

  /// The files the work ahead has; the rate and the estimate are timed from here.
  void Expect(unsigned files);
  /// Takes the files and bytes done from the run's tally; redraws when the
  /// last drawing is old enough.
  void Update(const RunTally& tally);
  /// Counts a file whose copy a copy program has begun, before the tally
  /// has it: the line shows the larger of the two counts, so that the
  /// program's results, once reported, count no file twice.
  void Ahead(const RunEvent& event);
  /// Redraws when the last drawing is old enough: the rate falls while a
  /// long copy reports nothing.
  void Tick();
  /// Takes the line off the screen, before other output and at the end.
  void Clear();

 private:
  void Draw();
  void DrawWhenDue();

  std::FILE* stream_;
  bool enabled_;
  Erase erase_;
  bool shown_ = false;
  std::size_t shown_length_ = 0;
  unsigned expected_ = 0;
  unsigned files_ = 0;  ///< from the tally
  std::uint64_t bytes_ = 0;
  /// The tally's counts when the first file ahead came, and the files ahead.
  unsigned ahead_base_files_ = 0;
  std::uint64_t ahead_base_bytes_ = 0;
  unsigned ahead_files_ = 0;
  std::uint64_t ahead_bytes_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawn_;
};

/// How a line drawn in place is to be taken back on the user's terminal:
/// with blanks where TERM is "dumb", else with the escape sequence.
ProgressLine::Erase EraseForTerminal();
