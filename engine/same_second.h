// Pairs that the catalogs call equal although the sender's file changed in
// the second its copy was read: the records keep whole seconds only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/file_system.h"
#include "platform/held_directory.h"

struct CatalogGaps;

/// How long after its source's last write a copy may land and still be
/// looked at again: a copy read in the second of that write can land this
/// much later (its batch is flushed first).
inline constexpr std::int64_t kLandingWindowSeconds = 10;

/// Whether a listed file whose inode changed `change_lag_ns` after its last
/// write (platform::DirectoryEntry::change_lag_ns) may be a copy that landed
/// within kLandingWindowSeconds of its source's last write. A file written
/// where it stands (lag 0) is none: only such pairs are looked at again.
bool MayHaveLandedInItsSecond(std::int64_t change_lag_ns);

/// What two files of an equal pair, looked at again, tell.
enum class SecondLook {
  kSame,         ///< same size and the same last-write time to the nanosecond
  kDiffer,       ///< another size or another last-write time
  kReadContent,  ///< the recipient keeps no nanoseconds: only the bytes can tell
};

/// Judges `sender` and `recipient`, whose records' times agree: the copy was
/// given its source's full last-write time as read before its data, so any
/// other time, or size, is a change the second hid. On a file system of
/// `resolution` kTwoSeconds, or one that dropped the nanoseconds, the
/// bytes decide.
SecondLook JudgeSecondLook(const platform::EntryStatus& sender,
                           const platform::EntryStatus& recipient,
                           platform::TimeResolution resolution);

/// The status of the entry `relative` below `root`, reached as the copies
/// reach it (no link followed below the root); false where it cannot be told.
bool StatusBelow(std::string_view root, std::string_view relative, platform::EntryStatus* status);

/// The comparison's second look at pairs whose records agree: only pairs
/// whose recipient file the recipient's scan noted as a possible copy landed
/// in its source's second (CatalogGaps::same_second) are looked at, each
/// with a status call on both sides, and the bytes only where the recipient
/// keeps no nanoseconds.
class SameSecondCheck {
 public:
  SameSecondCheck(std::string_view sender_root, std::string_view recipient_root,
                  const CatalogGaps* recipient_notes, platform::TimeResolution resolution);

  /// True when the pair `relative` (its recipient file at
  /// `recipient_relative`), equal by its records, differs all the same.
  bool Differs(std::string_view relative, std::string_view recipient_relative) const;

 private:
  std::string sender_root_;
  std::string recipient_root_;
  const std::unordered_set<std::string>* noted_ = nullptr;
  platform::TimeResolution resolution_;
};
