// Staging, landing and counting the copies of a comparison pass, apart from
// the rules that decide on them.
#include "engine/copy_queue.h"

#include "engine/catalog_record.h"
#include "platform/path.h"
#include "platform/staging.h"

namespace {

// Reasons of copies that are never tried.
constexpr std::string_view kTooLongReason = "path longer than 259 characters";
constexpr std::string_view kOutsideTreeReason = "path leaves the entry's directory";

/// Source and target paths longer than this are never copied: the data model
/// holds a path in 260 bytes.
constexpr std::size_t kMaxPathLength = 259;

}  // namespace

CopyQueue::CopyQueue(OperatorServices& ops, const SetupEntry& sender, const SetupEntry& recipient,
                     Execution execution, platform::CopyHooks& copy_hooks)
    : ops_(ops),
      sender_(sender),
      recipient_(recipient),
      execution_(execution),
      copier_([this](std::size_t record, const std::string& from,
                     const std::string& err) { LandingFailed(record, from, err); },
              platform::FileCopier::kWorkersForThisMachine, copy_hooks) {}

void CopyQueue::Copy(std::string_view relative, Retry retry, const RunEvent& done) {
  std::string source = RecordPath(sender_.Path.view(), relative);
  const std::string root(recipient_.Path.view());
  const std::string sender_root(sender_.Path.view());
  bool fits = source.size() <= kMaxPathLength &&
              RecordPath(recipient_.Path.view(), relative).size() <= kMaxPathLength;
  bool inside = platform::StaysInsideTree(relative);
  bool allowed = fits && inside;
  std::string err = !fits     ? std::string(kTooLongReason)
                    : !inside ? std::string(kOutsideTreeReason)
                              : std::string();
  if (allowed && carrier_) return Carry(relative, retry, done);
  // A preview makes the copy's own checks that need no write, so that it
  // shows as failing what the run would fail on.
  if (allowed && execution_ == Execution::kDryRun &&
      platform::ForeseeReplace(root, relative, &err)) {
    ops_.Report(done);
    // The file a real copy would replace goes into the versions then.
    if (keeper_ && done.action == RunAction::kOverwrite)
      ops_.Report({RunAction::kVersion, relative, {}, {}, {}});
    return;
  }
  if (execution_ == Execution::kDryRun) allowed = false;
  if (allowed && copier_.StageTree(sender_root, root, relative, record_, &err)) {
    Staged(done);
    return;
  }
  if (allowed && retry == Retry::kYes) {
    // A file at the root makes no directory, but is copied once more.
    std::size_t last = relative.rfind(platform::kPathSeparator);
    if (last != std::string_view::npos)
      platform::MakeDirectoriesBelow(root, relative.substr(0, last), nullptr);
    if (copier_.StageTree(sender_root, root, relative, record_, &err)) {
      Staged(done);
      return;
    }
  }
  Failed(record_, source);
  ops_.Report({RunAction::kFail, relative, err, done.sender, done.recipient});
}

void CopyQueue::SetLeftoverFree(const LeftoverFreeDirectories* directories) {
  if (!directories) return copier_.SetLeftoverFree(nullptr);
  copier_.SetLeftoverFree([directories, root = std::string(recipient_.Path.view())](
                              const std::string& target_root, std::string_view directory) {
    return target_root == root && directories->Contains(directory);
  });
}

void CopyQueue::Carry(std::string_view relative, Retry retry, const RunEvent& done) {
  // Reported as it is handed over, as a staged copy is; one that fails to
  // land takes its report back.
  Staged(done);
  carried_[record_] = std::string(relative);
  carrier_->Copy(relative, retry == Retry::kYes, record_);
  ReportCarried(carrier_->Collect(false));
}

void CopyQueue::ReportCarried(const std::vector<CopyCarrier::Outcome>& outcomes) {
  for (const CopyCarrier::Outcome& outcome : outcomes) {
    auto found = carried_.find(outcome.tag);
    if (found == carried_.end()) continue;
    if (!outcome.landed) {
      --staged_;
      Failed(outcome.tag, RecordPath(sender_.Path.view(), found->second));
      RunEvent failure{RunAction::kFail, found->second, outcome.reason, {}, {}};
      failure.undoes = StagedAction(outcome.tag);
      ops_.Report(failure);
    }
    carried_.erase(found);
  }
}

void CopyQueue::Finish() {
  if (carrier_) ReportCarried(carrier_->Collect(true));
  copier_.Finish();
  result_.copied = staged_;
}

void CopyQueue::Failed(std::size_t record, const std::string& source) {
  ++result_.failed_copies;
  if (record >= first_failed_record_) return;
  first_failed_record_ = record;
  result_.first_failed_path = source;
}

void CopyQueue::Staged(const RunEvent& done) {
  ++staged_;
  if (staged_actions_.size() <= record_) staged_actions_.resize(record_ + 1, kNotStaged);
  staged_actions_[record_] = done.action == RunAction::kCreate ? kStagedCreate : kStagedOverwrite;
  ops_.Report(done);
}

std::optional<RunAction> CopyQueue::StagedAction(std::size_t record) const {
  if (record >= staged_actions_.size()) return std::nullopt;
  switch (staged_actions_[record]) {
    case kNotStaged:
      return std::nullopt;
    case kStagedCreate:
      return RunAction::kCreate;
    case kStagedOverwrite:
      return RunAction::kOverwrite;
  }
  return std::nullopt;
}

void CopyQueue::LandingFailed(std::size_t record, const std::string& from, const std::string& err) {
  --staged_;
  Failed(record, from);
  std::string_view relative(from);
  std::size_t root = sender_.Path.size() + 1;
  if (relative.size() > root) relative.remove_prefix(root);
  RunEvent failure{RunAction::kFail, relative, err, {}, {}};
  failure.undoes = StagedAction(record);
  ops_.Report(failure);
}
