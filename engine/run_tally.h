// The one tally of what a run did: told each outcome as it ends, and read
// by every count a run shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/run_report.h"

/// Counts what a run did, by action, as each event is reported: a copy when
/// it has landed, a failure when it failed. The closing message, the
/// summary, the progress, the run log, the console's stop line and its exit
/// status all read this one tally.
class RunTally {
 public:
  void Count(const RunEvent& event);
  unsigned count(RunAction action) const { return counts_[static_cast<std::size_t>(action)]; }
  /// Files created or overwritten, from the sender or from the recipient's
  /// own copy.
  unsigned copied() const {
    return count(RunAction::kCreate) + count(RunAction::kOverwrite) +
           count(RunAction::kRecipientCopy);
  }
  /// Files that could not be copied: failed copies, not failed directories
  /// nor other operations.
  unsigned failed_copies() const { return failed_copies_; }
  /// The sizes the sender's catalog gives for the files copied.
  std::uint64_t bytes_copied() const { return bytes_copied_; }
  /// Files handled so far, whatever became of them (a file kept as a
  /// version is one replaced or deleted, counted there).
  unsigned total() const;

 private:
  std::array<unsigned, 10> counts_{};
  unsigned failed_copies_ = 0;
  std::uint64_t bytes_copied_ = 0;
};
