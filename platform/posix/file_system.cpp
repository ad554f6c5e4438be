// Telling FAT and exFAT from other file systems by statfs.
#include "platform/file_system.h"

#include <sys/vfs.h>

namespace platform {

namespace {

// The kernel's magic numbers (linux/magic.h) of msdos/vfat and exFAT.
constexpr unsigned long kMsdosMagic = 0x4d44;
constexpr unsigned long kExfatMagic = 0x2011BAB0;

class StatfsQuery : public FileSystemQuery {
 public:
  TimeResolution ResolutionOf(const std::string& directory) const override {
    struct statfs info;
    if (statfs(directory.c_str(), &info) != 0) return TimeResolution::kExact;
    auto magic = static_cast<unsigned long>(info.f_type);
    if (magic == kMsdosMagic || magic == kExfatMagic) return TimeResolution::kTwoSeconds;
    return TimeResolution::kExact;
  }
};

}  // namespace

const FileSystemQuery& SystemFileSystems() {
  static const StatfsQuery query;
  return query;
}

}  // namespace platform
