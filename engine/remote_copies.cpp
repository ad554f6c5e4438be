// Reporting the copies a carrier takes to or from another machine.
#include "engine/remote_copies.h"

#include <utility>

#include "engine/catalog_record.h"

RemoteCopies::RemoteCopies(OperatorServices& ops, const SetupEntry& sender,
                           const SetupEntry& recipient, std::unique_ptr<CopyCarrier> carrier,
                           bool asks)
    : ops_(ops),
      sender_(sender),
      recipient_(recipient),
      carrier_(std::move(carrier)),
      asks_(asks) {}

void RemoteCopies::Copy(const PlannedCopy& copy) {
  std::string err;
  // A moved file comes from the recipient's own tree: no byte of the sender's.
  bool own = copy.done.action == RunAction::kMove || copy.done.action == RunAction::kRecipientCopy;
  if (!MayCopy(sender_, recipient_, copy.relative, &err) ||
      (own && !MayCopy(recipient_, recipient_, copy.done.from, &err)) ||
      (copy.done.action == RunAction::kMove &&
       !carrier_->Rename(copy.done.from, copy.relative, &err))) {
    first_failure_.Note(copy.record, RecordPath(sender_.Path.view(), copy.relative));
    ops_.Report({RunAction::kFail, copy.relative, err, copy.done.sender, copy.done.recipient});
    return;
  }
  // A rename is done once the side that holds the recipient says so.
  if (copy.done.action == RunAction::kMove) return ops_.Report(copy.done);
  handed_.insert_or_assign(copy.record, KeptReport(copy));
  bool make_directories = copy.retry == PlannedCopy::Retry::kYes;
  if (own) {
    carrier_->CopyWithin(copy.done.from, copy.relative, make_directories, copy.record);
  } else {
    carrier_->Copy(copy.relative, make_directories, copy.record);
  }
  Ended(carrier_->Collect(false));
}

FirstFailure RemoteCopies::Finish() {
  Ended(carrier_->Collect(true));
  return first_failure_;
}

void RemoteCopies::Ended(const std::vector<CopyCarrier::Outcome>& outcomes) {
  for (const CopyCarrier::Outcome& outcome : outcomes) {
    auto found = handed_.find(outcome.tag);
    if (found == handed_.end()) continue;
    KeptReport handed = std::move(found->second);
    handed_.erase(found);
    // Dropped at a stop, as a local copier drops what it staged then.
    if (outcome.abandoned) continue;
    if (!outcome.landed) {
      first_failure_.Note(outcome.tag, RecordPath(sender_.Path.view(), handed.relative()));
      ops_.Report({RunAction::kFail, handed.relative(), outcome.reason, {}, {}});
      continue;
    }
    RunEvent done = handed.done();
    // Copy-all tells a creation from an overwrite by what the far side found.
    if (outcome.existed && done.action == RunAction::kCreate) done.action = RunAction::kOverwrite;
    ops_.Report(done);
  }
}
