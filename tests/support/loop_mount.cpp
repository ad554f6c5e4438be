// Loop mounts of small file system images for the tests.
#include "tests/support/loop_mount.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_dir.h"

bool KernelHas(const std::string& type) {
  std::string known = ReadFile("/proc/filesystems");
  return known.find("\t" + type + "\n") != std::string::npos;
}

LoopMount::LoopMount(const std::string& type, const std::string& mkfs, const std::string& image,
                     const std::string& at)
    : at_(at) {
  if (geteuid() != 0) {
    why_not_ = "loop mounts need root";
    return;
  }
  std::string make =
      "truncate -s 16M '" + image + "' && " + mkfs + " '" + image + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) {
    why_not_ = mkfs + " is missing or failed (scripts/install-deps.sh installs it)";
    return;
  }
  std::filesystem::create_directories(at);
  std::string mount = "mount -o loop -t " + type + " '" + image + "' '" + at + "' 2>/dev/null";
  if (std::system(mount.c_str()) != 0) {
    // A driver built as a module is loaded by the mount; only then is it listed.
    why_not_ = KernelHas(type) ? "mount -o loop -t " + type + " is not allowed here"
                               : "the kernel has no " + type + " driver";
    return;
  }
  mounted_ = true;
}

LoopMount::~LoopMount() {
  if (mounted_) umount2(at_.c_str(), MNT_DETACH);
}
