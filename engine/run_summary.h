// A run's tally by action and its closing summary or preview line.
#pragma once

#include <array>
#include <string>

#include "engine/run_report.h"

/// Counts what a run did, by action, for its closing line.
class RunTally {
 public:
  /// A failure that takes back an earlier create or overwrite moves that
  /// file from its count to the failed ones.
  void Count(const RunEvent& event);
  unsigned count(RunAction action) const { return counts_[static_cast<std::size_t>(action)]; }
  /// Files handled so far, whatever became of them (a file kept as a
  /// version is one replaced or deleted, counted there).
  unsigned total() const;

  /// "Summary: 3 created, 2 overwritten, 5 kept, 0 declined, 0 failed in 1.2 s."
  /// Deletions and left-out entries are named when there are any.
  std::string SummaryLine(double seconds) const;
  /// "Preview: 3 to create, 2 to overwrite, 5 to keep." and so on.
  std::string PreviewLine() const;

 private:
  std::array<unsigned, 8> counts_{};
};
