// Staging, landing and reporting the copies of a pass on this machine, apart
// from the rules that decide on them.
#include "engine/local_copies.h"

#include <utility>

#include "engine/catalog_record.h"
#include "platform/path.h"

// Carries out planned copies by staging them through the copier and reporting each under its
// record number when the copier says how it ended. Copy sends a move to an immediate rename and
// stages the rest, leaving a report in staged_ that Ended later takes out. Refusals, staging
// errors and late failures meet in Failed, which also feeds the first failure that Finish returns.
platform::CopierSettings RunCopierSettings() {
  platform::CopierSettings settings;
  settings.workers = platform::FileCopier::kWorkersForThisMachine;
  return settings;
}

platform::LeftoverFree LeftoverFreeBelow(std::string root,
                                         const LeftoverFreeDirectories* directories) {
  if (!directories) return nullptr;
  // The noted paths are relative to one root, so "a/b" noted for this root says nothing of "a/b"
  // below another; until Seal has run, the answer is false for every directory.
  return [directories, root = std::move(root)](const std::string& target_root,
                                               std::string_view directory) {
    return target_root == root && directories->Contains(directory);
  };
}

// Members are built in declaration order, so renames_ reads settings.keeper before copier_ moves
// the settings away. Being declared last, copier_ is also destroyed first, while the members its
// callback uses still exist.
LocalCopies::LocalCopies(OperatorServices& ops, const SetupEntry& sender,
                         const SetupEntry& recipient, platform::CopierSettings settings)
    : ops_(ops),
      sender_(sender),
      recipient_(recipient),
      renames_(std::string(recipient.Path.view()), settings.keeper),
      copier_([this](std::size_t record, const std::string&,
                     const std::string* err) { Ended(record, err); },
              std::move(settings)) {}

void LocalCopies::Copy(const PlannedCopy& copy) {
  std::string err;
  if (copy.done.action == RunAction::kMove) {
    Move(copy);
    return;
  }
  if (MayCopy(sender_, recipient_, copy.relative, &err) && Stage(copy, &err)) {
    staged_.insert_or_assign(copy.record, KeptReport(copy));
    return;
  }
  Failed(copy.record, copy.relative, err, copy.done.sender, copy.done.recipient);
}

// Both ends of the rename lie in the recipient, so the old path is checked against it as well as
// the new one.
void LocalCopies::Move(const PlannedCopy& copy) {
  std::string err;
  if (MayCopy(sender_, recipient_, copy.relative, &err) &&
      MayCopy(recipient_, recipient_, copy.done.from, &err) &&
      renames_.Rename(copy.done.from, copy.relative, &err)) {
    ops_.Report(copy.done);
    return;
  }
  Failed(copy.record, copy.relative, err, copy.done.sender, copy.done.recipient);
}

bool LocalCopies::Stage(const PlannedCopy& copy, std::string* err) {
  const std::string root(recipient_.Path.view());
  // A copy from the recipient reads the recipient's file: no byte of the
  // sender's.
  const bool own = copy.done.action == RunAction::kRecipientCopy;
  const std::string source_root(own ? recipient_.Path.view() : sender_.Path.view());
  const std::string_view source = own ? copy.done.from : copy.relative;
  // Copy has checked only the target path; done.from is a second path and needs its own check.
  if (own && !MayCopy(recipient_, recipient_, source, err)) return false;
  if (copier_.StageTree(source_root, source, root, copy.relative, copy.record, err)) return true;
  if (copy.retry == PlannedCopy::Retry::kNo) return false;
  // A file at the root makes no directory, but is copied once more.
  std::string_view parent = platform::ParentPath(copy.relative);
  // The result is ignored, since the second staging decides: for "a/b.txt" it makes "a" and then
  // tries again.
  if (!parent.empty()) platform::MakeDirectoriesBelow(root, parent, nullptr);
  return copier_.StageTree(source_root, source, root, copy.relative, copy.record, err);
}

FirstFailure LocalCopies::Finish() {
  // Finishing the copier comes first, so that failures it still hands to Ended are in
  // first_failure_ before that is returned.
  copier_.Finish();
  renames_.Sync();
  return first_failure_;
}

void LocalCopies::Ended(std::size_t record, const std::string* err) {
  auto found = staged_.find(record);
  if (found == staged_.end()) return;
  KeptReport staged = std::move(found->second);
  // The report is moved out before the erase, so the path handed to Failed does not point into a
  // removed entry.
  staged_.erase(found);
  if (err) {
    Failed(record, staged.relative(), *err, {}, {});
    return;
  }
  ops_.Report(staged.done());
}

void LocalCopies::Failed(std::size_t record, std::string_view relative, std::string_view err,
                         const FileFields& sender, const FileFields& recipient) {
  // The path noted is the one below the sender's root, even when a move or a recipient copy
  // failed.
  first_failure_.Note(record, RecordPath(sender_.Path.view(), relative));
  ops_.Report({RunAction::kFail, relative, err, sender, recipient});
}
