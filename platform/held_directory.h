// A directory held open by its descriptor, and every step taken from it
// without following a link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/descriptor.h"

namespace platform {

/// What an entry is, told without following a link.
enum class EntryKind { kFile, kDirectory, kLink, kOther, kMissing };

struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
};

/// Bits of EntryStatus::permissions that the programs test and set.
inline constexpr std::uint32_t kOwnerWrite = 0200;
inline constexpr std::uint32_t kOwnerAll = 0700;

/// What fstat tells of an entry, the parts the copies use.
struct EntryStatus {
  EntryKind kind = EntryKind::kMissing;
  std::uint32_t permissions = 0;  ///< the mode's low twelve bits
  std::uint64_t size = 0;
  FileTime access;
  FileTime modification;
  FileTime change;  ///< of the inode: any write or change of the file moves it
  std::uint32_t owner = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t links = 0;
};

/// A name in a held directory, as its listing tells it.
struct HeldEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;  ///< from the entry type; kOther when untold
};

/// A directory held by its descriptor. Everything below it is reached by
/// name relative to the descriptor, one level at a time and never through a
/// link, so a directory that someone swaps for a link after it was listed
/// is refused with its path instead of being read or written through. Modes
/// and times are set on descriptors, never by a path name.
///
/// `shown()` is the path that messages use; it is never used to reach anything.
class HeldDirectory {
 public:
  HeldDirectory() = default;
  HeldDirectory(HeldDirectory&&) = default;
  HeldDirectory& operator=(HeldDirectory&&) = default;

  /// Holds the directory at `path`; a link there, at the root itself, is
  /// followed.
  static bool OpenRoot(const std::string& path, HeldDirectory* root, std::string* err);

  /// Holds the child directory `name`; a link or a file there is refused.
  bool OpenChild(std::string_view name, HeldDirectory* child, std::string* err) const;
  /// Holds the directory `relative` below this one (names separated by '/',
  /// no ".."), one level at a time; with `create`, makes the missing levels
  /// (mode 0777, the umask applies).
  bool OpenBelow(std::string_view relative, bool create, HeldDirectory* below,
                 std::string* err) const;

  /// Lists the names in this directory ("." and ".." left out).
  bool List(std::vector<HeldEntry>* entries, std::string* err) const;
  /// The entry `name`, a link told as a link; kMissing when there is none.
  bool Status(std::string_view name, EntryStatus* status, std::string* err) const;
  /// The directory itself.
  bool Status(EntryStatus* status, std::string* err) const;

  /// Opens the regular file `name` for reading; a link, a FIFO, a device or
  /// a directory there is refused. `status` gets what the open file is.
  bool OpenFile(std::string_view name, Descriptor* file, EntryStatus* status,
                std::string* err) const;

  /// OpenFile for a file that a listing reported: a link to a file there is
  /// followed only where the link's owner is this user or owns the file it
  /// leads to (the rule the kernel applies to links in shared directories),
  /// so a link someone swapped in never reads a file its maker could not.
  bool OpenListedFile(std::string_view name, Descriptor* file, EntryStatus* status,
                      std::string* err) const;

  /// mkdirat; fails when anything is at `name`.
  bool MakeDirectory(std::string_view name, std::uint32_t mode, std::string* err) const;
  /// unlinkat of a file or a link (never what a link points to).
  bool RemoveFile(std::string_view name, std::string* err) const;
  /// unlinkat(AT_REMOVEDIR) of an empty child directory.
  bool RemoveDirectory(std::string_view name, std::string* err) const;
  /// renameat within this directory.
  bool Rename(std::string_view from, std::string_view to, std::string* err) const;
  /// renameat2(RENAME_NOREPLACE) from this directory into `to_directory`;
  /// fails when anything is at `to`, and across file systems (EXDEV).
  bool MoveTo(std::string_view from, const HeldDirectory& to_directory, std::string_view to,
              std::string* err) const;

  /// chmod of the regular file `name`, reached without following a link
  /// (O_PATH | O_NOFOLLOW, then its /proc/self/fd name): a link or anything
  /// but a regular file swapped in there is refused, never changed.
  bool SetFileMode(std::string_view name, std::uint32_t permissions, std::string* err) const;

  /// fchmod and futimens on the directory itself.
  bool SetMode(std::uint32_t permissions, std::string* err) const;
  bool SetTimes(const FileTime& access, const FileTime& modification, std::string* err) const;

  /// Flushes the directory's own entries to the disk (fsync).
  bool Sync(std::string* err) const;
  /// Flushes the whole file system the directory lies on (syncfs).
  bool SyncFileSystem(std::string* err) const;

  bool valid() const { return fd_.valid(); }
  /// The descriptor (O_PATH), for the *at calls of the platform's own units.
  int fd() const { return fd_.get(); }
  const std::string& shown() const { return shown_; }
  /// The path shown for `name` in this directory.
  std::string Shown(std::string_view name) const;

 private:
  Descriptor fd_;
  std::string shown_;
};

/// fchmod and futimens on an open file.
bool SetFileMode(const Descriptor& file, std::uint32_t permissions, const std::string& shown,
                 std::string* err);
bool SetFileTimes(const Descriptor& file, const FileTime& access, const FileTime& modification,
                  const std::string& shown, std::string* err);

}  // namespace platform
