// The second look at pairs whose records agree to the second.
#include "engine/same_second.h"

#include "engine/catalog.h"
#include "engine/content_check.h"
#include "platform/path.h"

namespace {

constexpr std::int64_t kNanosecondsASecond = 1000000000;

bool SameTime(const platform::FileTime& a, const platform::FileTime& b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

}  // namespace

bool MayHaveLandedInItsSecond(std::int64_t change_lag_ns) {
  // The upper limit is 10 + 1 = 11 seconds, itself included: a lag of 11000000000 ns still counts,
  // one more does not. A negative lag, a last write dated after the inode's change, is refused
  // like 0.
  return change_lag_ns > 0 && change_lag_ns <= (kLandingWindowSeconds + 1) * kNanosecondsASecond;
}

SecondLook JudgeSecondLook(const platform::EntryStatus& sender,
                           const platform::EntryStatus& recipient,
                           platform::TimeResolution resolution) {
  if (sender.size != recipient.size) return SecondLook::kDiffer;
  // Zero nanoseconds on the recipient alone mean that the fraction was lost, not that the times
  // differ. Sender 5.3 s and recipient 5.0 s go to the bytes, 5.3 s and 5.4 s differ, and 5.0 s on
  // both sides is the same.
  bool dropped = recipient.modification.nanoseconds == 0 && sender.modification.nanoseconds != 0;
  if (resolution == platform::TimeResolution::kTwoSeconds || dropped)
    return SecondLook::kReadContent;
  return SameTime(sender.modification, recipient.modification) ? SecondLook::kSame
                                                               : SecondLook::kDiffer;
}

bool StatusBelow(std::string_view root, std::string_view relative, platform::EntryStatus* status) {
  platform::HeldDirectory top;
  platform::HeldDirectory parent;
  std::string_view directory = platform::ParentPath(relative);
  std::string_view name = platform::LastName(relative);
  if (!platform::HeldDirectory::OpenRoot(std::string(root), &top, nullptr)) return false;
  // Points at one of the two handles above, which both live to the end of the function. An entry
  // directly in the root has no parent to open and is asked for through `top`.
  const platform::HeldDirectory* holder = &top;
  if (!directory.empty()) {
    if (!top.OpenBelow(directory, false, &parent, nullptr)) return false;
    holder = &parent;
  }
  return holder->Status(name, status, nullptr);
}

SameSecondCheck::SameSecondCheck(std::string_view sender_root, std::string_view recipient_root,
                                 const CatalogGaps* recipient_notes,
                                 platform::TimeResolution resolution)
    : sender_root_(sender_root),
      recipient_root_(recipient_root),
      noted_(recipient_notes && !recipient_notes->same_second.empty()
                 ? &recipient_notes->same_second
                 : nullptr),
      resolution_(resolution) {}

bool SameSecondCheck::Differs(std::string_view relative,
                              std::string_view recipient_relative) const {
  // The notes come from the recipient's scan, so the lookup takes the recipient's path, not the
  // sender's.
  if (!noted_ || !noted_->count(std::string(recipient_relative))) return false;
  platform::EntryStatus sender;
  platform::EntryStatus recipient;
  // If either status cannot be had, the verdict of the records stands and the pair stays equal.
  if (!StatusBelow(sender_root_, relative, &sender) ||
      !StatusBelow(recipient_root_, recipient_relative, &recipient))
    return false;
  // A link is judged by its records alone, as before.
  if (sender.kind != platform::EntryKind::kFile || recipient.kind != platform::EntryKind::kFile)
    return false;
  switch (JudgeSecondLook(sender, recipient, resolution_)) {
    case SecondLook::kSame:
      return false;
    case SecondLook::kDiffer:
      return true;
    case SecondLook::kReadContent:
      break;
  }
  // CheckContents takes one relative path for both roots. A pair whose two paths differ cannot be
  // put to it and stays equal.
  if (relative != recipient_relative) return false;
  ContentCheckResult checked =
      CheckContents(sender_root_, recipient_root_,
                    {{std::string(relative), sender.size, recipient.size}}, 1, nullptr);
  return !checked.differing.empty();
}
