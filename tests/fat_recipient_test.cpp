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
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

bool KernelHas(const std::string& type) {
  std::string known = ReadFile("/proc/filesystems");
  return known.find("\t" + type + "\n") != std::string::npos;
}

/// A file system image of `type`, made with `mkfs` and mounted on `at`.
class LoopMount {
 public:
  LoopMount(const std::string& type, const std::string& mkfs, const std::string& image,
            const std::string& at) : at_(at) {
    if (geteuid() != 0) {
      why_not_ = "loop mounts need root";
      return;
    }
    std::string make = "truncate -s 16M '" + image + "' && " + mkfs + " '" + image +
                       "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      why_not_ = mkfs + " is missing or failed (scripts/install-deps.sh installs it)";
      return;
    }
    fs::create_directories(at);
    std::string mount = "mount -o loop -t " + type + " '" + image + "' '" + at + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) {
      // A driver built as a module is loaded by the mount; only then is it listed.
      why_not_ = KernelHas(type) ? "mount -o loop -t " + type + " is not allowed here"
                                 : "the kernel has no " + type + " driver";
      return;
    }
    mounted_ = true;
  }
  ~LoopMount() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::string at_;
  bool mounted_ = false;
  std::string why_not_;
};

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
  EXPECT_EQ(platform::TimeResolution::kExact, platform::SystemFileSystems().ResolutionOf(dir.path()));
  EXPECT_EQ(platform::TimeResolution::kExact,
            platform::SystemFileSystems().ResolutionOf(dir.Join("missing")));
}

}  // namespace
