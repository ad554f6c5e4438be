// Telling FAT and exFAT from other file systems by statfs, and where the
// kind does not tell, by a probe file with an odd second.
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>

namespace platform {

namespace {

// The kernel's magic numbers (linux/magic.h) of msdos/vfat and exFAT.
constexpr unsigned long kMsdosMagic = 0x4d44;
constexpr unsigned long kExfatMagic = 0x2011BAB0;
// Those that keep a second and finer, so that no probe is written there.
constexpr unsigned long kExactMagics[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0x794C7630,  // overlayfs
    0x2FC12FC1,  // zfs
    0xF2F52010,  // f2fs
    0x3153464A,  // jfs
    0x52654973,  // reiserfs
};
// 2001-01-01 00:00:01 UTC.
constexpr std::int64_t kOddSecond = 978307201;

class SystemProbe : public ProbingFileSystems {};

}  // namespace

bool ProbingFileSystems::Identify(const std::string& directory, unsigned long* magic,
                                  std::uint64_t* device) const {
  struct statfs info;
  struct stat st;
  if (statfs(directory.c_str(), &info) != 0 || stat(directory.c_str(), &st) != 0) return false;
  *magic = static_cast<unsigned long>(info.f_type);
  *device = st.st_dev;
  return true;
}

bool ProbingFileSystems::KeptSecond(const std::string& directory, std::int64_t odd,
                                    std::int64_t* kept) const {
  int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  unsigned digits = 0;
  if (getrandom(&digits, sizeof digits, 0) != static_cast<ssize_t>(sizeof digits))
    digits = static_cast<unsigned>(getpid());
  char name[64];
  std::snprintf(name, sizeof name, ".velmar-probe-%08x", digits);
  int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool read_back = false;
  if (fd >= 0) {
    struct timespec times[2] = {{odd, 0}, {odd, 0}};
    bool set = futimens(fd, times) == 0;
    close(fd);
    // Read by its name once closed: what the file system kept, not what
    // the open file was told.
    struct stat st;
    if (set && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      *kept = st.st_mtim.tv_sec;
      read_back = true;
    }
    unlinkat(dir, name, 0);
  }
  close(dir);
  return read_back;
}

TimeResolution ProbingFileSystems::ResolutionOf(const std::string& directory) const {
  unsigned long magic = 0;
  std::uint64_t device = 0;
  if (!Identify(directory, &magic, &device)) return TimeResolution::kExact;
  if (magic == kMsdosMagic || magic == kExfatMagic) return TimeResolution::kTwoSeconds;
  for (unsigned long exact : kExactMagics)
    if (magic == exact) return TimeResolution::kExact;
  std::lock_guard<std::mutex> lock(mutex_);
  auto known = probed_.find(device);
  if (known != probed_.end()) return known->second;
  std::int64_t kept = 0;
  // A recipient that takes no probe (read-only) is taken as exact, as before.
  TimeResolution resolution = KeptSecond(directory, kOddSecond, &kept) && kept != kOddSecond
                                  ? TimeResolution::kTwoSeconds
                                  : TimeResolution::kExact;
  probed_[device] = resolution;
  return resolution;
}

const FileSystemQuery& SystemFileSystems() {
  static const SystemProbe query;
  return query;
}

}  // namespace platform
