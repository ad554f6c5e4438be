// What kind of file system holds a directory, and how finely it keeps times.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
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

/// Decides by what a file system keeps where its kind does not tell:
/// msdos, vfat and exFAT keep times to 2 s, the common Linux file systems
/// finer; any other (FUSE, whose exfat-fuse and fusefat say "fuseblk", a
/// network share) is probed once per device: a file made with an odd second
/// shows whether the second is kept. The two facts come from the virtual
/// calls below, which tests replace.
class ProbingFileSystems : public FileSystemQuery {
 public:
  TimeResolution ResolutionOf(const std::string& directory) const override;

 protected:
  /// The statfs magic number of `directory`'s file system and its device;
  /// false when neither can be read.
  virtual bool Identify(const std::string& directory, unsigned long* magic,
                        std::uint64_t* device) const;
  /// Makes a file in `directory` with the last-write second `odd`, reads
  /// back the second kept, and removes it; false when no file can be made.
  virtual bool KeptSecond(const std::string& directory, std::int64_t odd, std::int64_t* kept) const;

 private:
  mutable std::mutex mutex_;
  mutable std::map<std::uint64_t, TimeResolution> probed_;  ///< by device
};

/// The system's answer: a ProbingFileSystems.
const FileSystemQuery& SystemFileSystems();

}  // namespace platform
