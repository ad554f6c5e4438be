// The program's own files: where they are found, and an open file for
// reading and writing them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/descriptor.h"

namespace platform {

/// Directory that holds the running program.
std::string ProgramDirectory();

/// Finds a file by its bare name: beside the program, then in the current
/// directory, then in $XDG_CONFIG_HOME/velmar (default ~/.config/velmar).
/// Returns its path, or an empty text when it is in none of them.
std::string LocateByBareName(std::string_view name);

/// The places LocateByBareName looks at for `name`, in its order.
std::vector<std::string> BareNameCandidates(std::string_view name);

/// An open file, closed when the object goes.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  /// Creates `path`, or empties it, for reading and writing, mode 0600.
  /// Never follows a link at the final name, and refuses anything there that
  /// is not a regular file owned by this user: the catalogs have fixed names
  /// in a shared temporary directory.
  bool CreatePrivate(const std::string& path, std::string* err);
  /// Opens a regular file for reading; anything else (a directory, a FIFO,
  /// a device) is refused at once.
  bool OpenForReading(const std::string& path, std::string* err);
  /// Opens for reading a file this user wrote with CreatePrivate: never
  /// through a link, and only a regular file of ours with one name that no
  /// one else may write. The catalogs are read back by name from a directory
  /// that may be another user's, who could have put a file of theirs there.
  bool OpenPrivateForReading(const std::string& path, std::string* err);

  /// Reads up to `size` bytes; the count read, 0 at the end, -1 on failure.
  long Read(void* buffer, std::size_t size);
  /// Reads up to `size` bytes at byte `offset`, leaving the current position
  /// alone; the count read, 0 at the end, -1 on failure.
  long ReadAt(void* buffer, std::size_t size, std::uint64_t offset);
  /// Writes all `size` bytes at the current position.
  bool Write(const void* buffer, std::size_t size, std::string* err);
  bool SeekToStart();
  /// Closes the file; false when the system reports a failed write on close.
  bool Close(std::string* err);
  bool IsOpen() const { return fd_.valid(); }
  /// The open descriptor, for the platform's readers of it.
  const Descriptor& descriptor() const { return fd_; }

 private:
  Descriptor fd_;
};

/// Anything at all exists at `path` (a file, a directory, a link).
bool PathExists(const std::string& path);

/// A directory, or a link to one.
bool IsDirectory(const std::string& path);

/// An existing entry that is not a directory, readable or not.
bool IsExistingNonDirectory(const std::string& path);

/// The size of the regular file at `path`, not followed through a link; 0
/// for anything else.
std::uint64_t RegularFileSize(const std::string& path);

/// The directory at `path` holds at least one entry besides "." and "..".
bool DirectoryHasEntries(const std::string& path);

bool RemoveFile(const std::string& path);

/// Removes an empty directory.
bool RemoveDirectory(const std::string& path);

/// Makes one directory level with default permissions (umask applies);
/// fails when it exists or its parent is missing.
bool MakeDirectory(const std::string& path, std::string* err);

enum class DirectoryRelation {
  kUnrelated,
  kSame,          ///< one directory, perhaps reached by two paths
  kFirstInside,   ///< the first lies somewhere below the second
  kSecondInside,  ///< the second lies somewhere below the first
};

/// How two existing directories relate, by device and inode, links resolved.
DirectoryRelation RelateDirectories(const std::string& first, const std::string& second);

}  // namespace platform
