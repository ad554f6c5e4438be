// Recipients on FAT and exFAT, loop-mounted where the kernel has the drivers:
// a file copied there once is not copied again.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "platform/files.h"
#include "tests/support/loop_mount.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

int RunCli(const std::string& setup, const std::string& temp) {
  std::string cli = platform::ProgramDirectory() + "/velmar-cli";
  std::string command = "TEMP='" + temp + "' '" + cli + "' --setup '" + setup +
                        "' sync Work Stick --batch >/dev/null 2>&1";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SecondRunCopiesNothing(const std::string& type, const std::string& mkfs) {
  ScopedTempDir dir;
  LoopMount stick(type, mkfs, dir.Join("stick.img"), dir.Join("stick"));
  if (!stick.mounted()) GTEST_SKIP() << type << ": " << stick.why_not();
  EXPECT_EQ(platform::TimeResolution::kTwoSeconds,
            platform::SystemFileSystems().ResolutionOf(dir.Join("stick")));
  WriteFile(dir.Join("work/odd.txt"), "an odd second");
  WriteFile(dir.Join("work/even.txt"), "an even second");
  WriteFile(dir.Join("stick/keep.txt"), "keep");  // not empty: the comparison runs
  SetMtime(dir.Join("work/odd.txt"), 1600000001);
  SetMtime(dir.Join("work/even.txt"), 1600000002);
  fs::create_directories(dir.Join("temp"));
  WriteFile(dir.Join("setup.def"),
            "Work=" + dir.Join("work") + "\nStick=" + dir.Join("stick") + "\n");

  ASSERT_EQ(0, RunCli(dir.Join("setup.def"), dir.Join("temp")));
  struct stat first;
  ASSERT_EQ(0, stat(dir.Join("stick/odd.txt").c_str(), &first));
  // A changed file would be copied anew, which replaces it: a new inode.
  ASSERT_EQ(0, RunCli(dir.Join("setup.def"), dir.Join("temp")));
  struct stat second;
  ASSERT_EQ(0, stat(dir.Join("stick/odd.txt").c_str(), &second));
  EXPECT_EQ(first.st_ino, second.st_ino) << type << ": odd.txt was copied again";
  EXPECT_EQ(first.st_mtime, second.st_mtime);
}

TEST(FatRecipient, VfatSecondRunCopiesNothing) { SecondRunCopiesNothing("vfat", "mkfs.vfat"); }

TEST(FatRecipient, ExfatSecondRunCopiesNothing) { SecondRunCopiesNothing("exfat", "mkfs.exfat"); }

TEST(FatRecipient, OtherFileSystemsKeepTheExactRule) {
  ScopedTempDir dir;
  EXPECT_EQ(platform::TimeResolution::kExact,
            platform::SystemFileSystems().ResolutionOf(dir.path()));
  EXPECT_EQ(platform::TimeResolution::kExact,
            platform::SystemFileSystems().ResolutionOf(dir.Join("missing")));
}

/// The facts of a file system as a test gives them; counts the probes.
class GivenFileSystems : public platform::ProbingFileSystems {
 public:
  GivenFileSystems(unsigned long magic, bool probe_works, bool keeps_odd_seconds)
      : magic_(magic), probe_works_(probe_works), keeps_odd_(keeps_odd_seconds) {}
  int probes = 0;

 protected:
  bool Identify(const std::string& directory, unsigned long* magic,
                std::uint64_t* device) const override {
    *magic = magic_;
    *device = directory == "second-device" ? 2 : 1;
    return true;
  }
  bool KeptSecond(const std::string&, std::int64_t odd, std::int64_t* kept) const override {
    ++const_cast<GivenFileSystems*>(this)->probes;
    *kept = keeps_odd_ ? odd : odd + 1;
    return probe_works_;
  }

 private:
  unsigned long magic_;
  bool probe_works_;
  bool keeps_odd_;
};

// FAT and exFAT through FUSE (exfat-fuse, fusefat: "fuseblk") are told by
// what they keep: a probe file's odd second, once per device.
TEST(FatRecipient, AFileSystemOfNoKnownKindIsToldByWhatItKeeps) {
  constexpr unsigned long kFuse = 0x65735546;
  constexpr unsigned long kExt4 = 0xEF53;
  constexpr unsigned long kVfat = 0x4d44;
  struct Case {
    const char* what;
    unsigned long magic;
    bool probe_works;
    bool keeps_odd;
    platform::TimeResolution expected;
    int probes;  ///< for three questions on one device and one on another
  };
  const Case cases[] = {
      {"FAT on FUSE", kFuse, true, false, platform::TimeResolution::kTwoSeconds, 2},
      {"an exact FUSE file system", kFuse, true, true, platform::TimeResolution::kExact, 2},
      {"FUSE that takes no probe", kFuse, false, false, platform::TimeResolution::kExact, 2},
      {"ext4, never probed", kExt4, true, false, platform::TimeResolution::kExact, 0},
      {"vfat, never probed", kVfat, true, true, platform::TimeResolution::kTwoSeconds, 0},
  };
  for (const Case& c : cases) {
    GivenFileSystems given(c.magic, c.probe_works, c.keeps_odd);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.expected, given.ResolutionOf("stick")) << c.what;
    EXPECT_EQ(c.expected, given.ResolutionOf("second-device")) << c.what;
    EXPECT_EQ(c.probes, given.probes) << c.what << ": probes";
  }
}

/// The real probe, open to the test.
class RealProbe : public platform::ProbingFileSystems {
 public:
  bool Kept(const std::string& directory, std::int64_t odd, std::int64_t* kept) const {
    return KeptSecond(directory, odd, kept);
  }
};

// The probe reads back what the file system kept and leaves nothing behind:
// the odd second here, an even one on vfat where it can be mounted.
TEST(FatRecipient, TheProbeReadsBackTheKeptSecondAndLeavesNothing) {
  ScopedTempDir dir;
  fs::create_directories(dir.Join("exact"));
  RealProbe probe;
  std::int64_t kept = 0;
  ASSERT_TRUE(probe.Kept(dir.Join("exact"), 978307201, &kept));
  EXPECT_EQ(978307201, kept);
  EXPECT_TRUE(fs::is_empty(dir.Join("exact")));
  LoopMount stick("vfat", "mkfs.vfat", dir.Join("stick.img"), dir.Join("stick"));
  if (!stick.mounted()) GTEST_SKIP() << "vfat: " << stick.why_not();
  ASSERT_TRUE(probe.Kept(dir.Join("stick"), 978307201, &kept));
  EXPECT_EQ(978307202, kept);
  EXPECT_TRUE(fs::is_empty(dir.Join("stick")));
}

}  // namespace
