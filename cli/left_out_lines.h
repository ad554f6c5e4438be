// The console's lines for entries a run leaves out, capped on a terminal.
#pragma once

#include <cstddef>
#include <cstdio>

#include "engine/left_out.h"
#include "engine/run_report.h"

/// Prints a line on standard error for each entry a run leaves out:
///   velmar-cli: left out 'PATH': a link to a directory
/// On a terminal only the first `cap` are named, and once the run is over one
/// line for each kind says how many there were; a pipe or a file gets every
/// line.
class LeftOutLines {
 public:
  static constexpr std::size_t kTerminalCap = 20;

  /// `cap` 0 names every entry.
  LeftOutLines(std::FILE* out, std::size_t cap) : out_(out), cap_(cap) {}

  /// Takes a kLeaveOut event; other events are passed over.
  void Add(const RunEvent& event);
  /// After the run: the count of each kind when lines were held back.
  void Finish();

  const LeftOutTally& tally() const { return tally_; }

 private:
  std::FILE* out_;
  std::size_t cap_;
  LeftOutTally tally_;
  std::size_t named_ = 0;
  bool finished_ = false;
};
