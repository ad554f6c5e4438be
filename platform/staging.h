// Staged copies: their names, their leftovers, and writing one beside its
// target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/copy_hooks.h"
#include "platform/held_directory.h"

namespace platform {

/// Staged copies are named ".velmar-" and 16 lowercase hexadecimal digits
/// and ".tmp"; the first eight are the staging process's token
/// (platform/posix/staging_owner.h). A user's file may have such a name too.
bool IsStagingName(std::string_view name);

/// A staging name whose token is one of a run of this user's, live or ended:
/// a staged copy, never a file to list or copy. Any other file of that name
/// is the user's own and is listed and copied like any other.
bool IsOurStagedCopy(std::string_view name);

/// Removes what an interrupted run of this user left in `directory`: regular
/// files of the staging name's exact pattern whose token is a run of ours
/// that has ended, owned by this user, with no other name. Only while this
/// process holds the run lock for the directory (platform/run_lock.h); a run
/// nested inside it (a recipient below ours) that still stages keeps its
/// files. The count removed.
std::size_t RemoveLeftovers(const HeldDirectory& directory);

/// Whether `name` in `directory` may be replaced by a copy: not a directory,
/// and not read-only (no write permission for its owner, also for root).
/// `exists`, when given, tells whether something is there to replace.
bool MayReplace(const HeldDirectory& directory, const std::string& name, std::string* err,
                bool* exists = nullptr);

/// What a copy to `relative` below the directory `root` would meet, found
/// without writing anything, for a preview: false, with `err` as the copy
/// would say it, where MayReplace refuses the target, or where the
/// directory the copy goes into (the nearest of its directories that
/// exists) may not be written by this user (faccessat, W_OK).
bool ForeseeReplace(const std::string& root, std::string_view relative, std::string* err);

/// Opens the copy's source by its path (a link followed), refusing anything
/// but a regular file.
bool OpenSourceByPath(const std::string& from, Descriptor* source, EntryStatus* status,
                      std::string* err);

/// A copy written beside its target, complete, waiting to be renamed over it.
struct StagedFile {
  std::string temp_name;
  std::uint64_t size = 0;
  FileTime modification;     ///< the source's, as copied
  bool out_of_room = false;  ///< staging failed for want of space or inodes
  bool differs = false;      ///< the compare found the copy unlike its source
};

/// Whether a staged copy is read back and compared with its source before
/// it may land (xcopy's /V).
enum class CompareCopy { kNo, kYes };

/// Writes a copy of the open `source` (shown as `from`) into a fresh
/// staging file in `directory`, with the source's permission bits and times.
/// The umask is read once, as the program starts; a program that changes it
/// later gets copies whose modes follow the umask it started with.
/// Nothing at the staging name is reused or followed; a failed copy leaves
/// nothing behind. With CompareCopy::kYes the copy is read back through the
/// descriptors still open, before it is closed, and one that does not hold
/// exactly the source's bytes fails (`differs`); `err` then says so without
/// a path, for the caller to name the target.
bool StageFile(const HeldDirectory& directory, const Descriptor& source, const EntryStatus& status,
               const std::string& from, CopyHooks& hooks, StagedFile* staged, std::string* err,
               CompareCopy compare = CompareCopy::kNo);

/// Flushes the staged file `temp_name` in `directory` to the disk, data and
/// inode.
bool SyncStaged(const HeldDirectory& directory, const std::string& temp_name, std::string* err);

}  // namespace platform
