// What a run's copies would do, told without writing.
#include "engine/preview_copies.h"

#include <string>

#include "engine/catalog_record.h"
#include "platform/staging.h"

void PreviewCopies::Copy(const PlannedCopy& copy) {
  std::string err;
  // The copy's own checks that need no write, so that the preview shows as
  // failing what the run would fail on.
  if (MayCopy(sender_, recipient_, copy.relative, &err) &&
      platform::ForeseeReplace(std::string(recipient_.Path.view()), copy.relative, &err)) {
    // The file the copy replaces goes into the versions first.
    if (keeps_versions_ && copy.done.action == RunAction::kOverwrite)
      ops_.Report({RunAction::kVersion, copy.relative, {}, {}, {}});
    ops_.Report(copy.done);
    return;
  }
  first_failure_.Note(copy.record, RecordPath(sender_.Path.view(), copy.relative));
  ops_.Report({RunAction::kFail, copy.relative, err, copy.done.sender, copy.done.recipient});
}
