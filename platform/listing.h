// Listing a directory's files and subdirectories, and why an entry is left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

/// Longest directory text a listing accepts: the directory, a separator and
/// "*.*" must stay within 259 characters.
inline constexpr std::size_t kMaxDirectoryText = 255;

/// Why a listing leaves an entry out of the files and directories it lists.
enum class LeftOut : unsigned char {
  kNone,             ///< a file or a directory, listed
  kLinkToDirectory,  ///< not followed: it could leave the tree or loop back into it
  kDanglingLink,     ///< its target does not exist, or the links loop
  kFifo,             ///< opening one could block forever
  kSocket,
  kDevice,       ///< a character or block device
  kNameTooLong,  ///< longer than the system takes back in a call
  kUnexamined,   ///< the system would not tell what it is; `reason` says why
};

/// One entry of a directory listing.
struct DirectoryEntry {
  std::string_view name;  ///< valid until the next call of Next() or End()
  bool is_directory = false;
  std::int64_t last_write_utc = 0;  ///< seconds since 1970-01-01 00:00:00 UTC
  /// A file's change time less its last-write time, in nanoseconds: 0 for a
  /// file last written where it stands, more for one whose inode changed
  /// since (a copy renamed into place, a chmod); -1 where it changed before
  /// (a last-write time set ahead) or long after.
  std::int64_t change_lag_ns = -1;
  std::uint64_t size = 0;  ///< bytes
  LeftOut left_out = LeftOut::kNone;
  std::string_view reason;  ///< the system's words, for kUnexamined
};

class HeldDirectory;

/// What a copy makes of the entry `name` in `directory` that its listing
/// told as neither a file nor a directory, judged as a listing judges it:
/// kNone for a link that leads to a file, which is copied as that file; else
/// why it is left out, with the system's words in `reason` for kUnexamined
/// and kNameTooLong for a name the system refuses as too long.
LeftOut LeftOutAt(const HeldDirectory& directory, const std::string& name, std::string* reason);

/// Whether Next() hands out the entries it leaves out, marked by their kind.
enum class LeftOutEntries { kHide, kShow };

/// Lists one directory: regular files and directories only.
///
/// A link to a file is reported as a file with its target's time and size. A
/// link to a directory is never reported as a directory (the scanner would
/// follow it out of the tree or round in a loop), and FIFOs, sockets, devices
/// and dangling links are left out: copying one could block forever.
/// "." and ".." are not reported. Started with LeftOutEntries::kShow, the
/// entries left out come too, each with its `left_out` kind, so a caller can
/// name them.
class DirectoryListing {
 public:
  DirectoryListing() = default;
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;
  ~DirectoryListing() { End(); }

  /// Starts listing `directory`; false when it cannot be opened or its text
  /// is longer than kMaxDirectoryText, with the reason in `err` when given.
  bool Start(std::string_view directory, LeftOutEntries left_out = LeftOutEntries::kHide,
             std::string* err = nullptr);
  /// Moves to the next entry; false at the end or on a listing error.
  bool Next(DirectoryEntry* entry);
  void End();

 private:
  void* handle_ = nullptr;
  int fd_ = -1;
};

}  // namespace platform
