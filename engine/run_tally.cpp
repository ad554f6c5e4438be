// Counting a run's events as they are reported.
#include "engine/run_tally.h"

#include "engine/catalog_record.h"

void RunTally::Count(const RunEvent& event) {
  // The action's value is the index, so a new action needs `counts_` enlarged with it.
  ++counts_[static_cast<std::size_t>(event.action)];
  if (event.action == RunAction::kFail && event.operation == FailedOperation::kCopy)
    ++failed_copies_;
  // A copy made from the recipient's own file adds no bytes, as none came from the sender.
  if (event.action == RunAction::kCreate || event.action == RunAction::kOverwrite)
    bytes_copied_ += LeadingNumber(event.sender.size);
}

unsigned RunTally::total() const {
  unsigned sum = 0;
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    if (static_cast<RunAction>(i) != RunAction::kVersion) sum += counts_[i];
  }
  return sum;
}
