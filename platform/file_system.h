// What kind of file system holds a directory, and how finely it keeps times.
#pragma once

#include <string>

namespace platform {

/// How finely a file system keeps last-write times.
enum class TimeResolution {
  kExact,       ///< to the second or finer
  kTwoSeconds,  ///< FAT and exFAT: a copy's time may differ from its source's by 1 s
};

/// Tells what kind of file system holds a directory; tests put a fake in
/// its place.
class FileSystemQuery {
 public:
  virtual ~FileSystemQuery() = default;
  /// The resolution of the file system that holds `directory`; kExact when
  /// it cannot be told.
  virtual TimeResolution ResolutionOf(const std::string& directory) const = 0;
};

/// The system's answer, by the file system's magic number (statfs).
const FileSystemQuery& SystemFileSystems();

}  // namespace platform
