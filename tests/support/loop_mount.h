#pragma once

// A small file system image loop-mounted where the kernel has its driver,
// for recipients that keep times or take names as that file system does.

#include <string>

/// Whether /proc/filesystems lists `type`.
bool KernelHas(const std::string& type);

/// A file system image of `type`, made with `mkfs` and mounted on `at`;
/// unmounted with the object.
class LoopMount {
 public:
  LoopMount(const std::string& type, const std::string& mkfs, const std::string& image,
            const std::string& at);
  ~LoopMount();
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;
  bool mounted() const { return mounted_; }
  /// Why it is not mounted, for GTEST_SKIP.
  const std::string& why_not() const { return why_not_; }

 private:
  std::string at_;
  bool mounted_ = false;
  std::string why_not_;
};
