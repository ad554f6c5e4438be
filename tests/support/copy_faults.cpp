/*
 * Holds one process-wide set of copy faults, which the free functions change and the copy code
 * consults through the CopyHooks overrides. A copy asks how many more bytes it may write, and a
 * commit asks before a rename whether it should fail.
 */
#include "tests/support/copy_faults.h"

#include <unistd.h>

#include <string>

#include "platform/copy_hooks.h"

namespace platform {
namespace {

class Faults : public CopyHooks {
 public:
  long long DataAllowance(long long written) override {
    if (stall_after >= 0 && written >= stall_after) {
      for (;;) pause();
    }
    // The nearer limit wins: with fail_after 100, stall_after 80 and 60 bytes written the answer
    // is 20. At a limit the answer is 0, never negative.
    long long allowance = LLONG_MAX;
    if (fail_after >= 0 && fail_after - written < allowance) allowance = fail_after - written;
    if (stall_after >= 0 && stall_after - written < allowance) allowance = stall_after - written;
    return allowance < 0 ? 0 : allowance;
  }
  bool UseFastPath() override { return !no_fast_path; }
  bool FailRename(const std::string& name, long renamed) override {
    // Tested before the name, so a stall takes precedence over a rename failure.
    if (commit_stall_after >= 0 && renamed >= commit_stall_after) {
      for (;;) pause();
    }
    return !rename_failure.empty() && name == rename_failure;
  }

  long fail_after = -1;
  long stall_after = -1;
  bool no_fast_path = false;
  std::string rename_failure;
  long commit_stall_after = -1;
};

Faults& Installed() {
  static Faults faults;
  return faults;
}

}  // namespace

CopyHooks& CopyFaults() { return Installed(); }

void InjectCopyWriteFailureAfter(long bytes) { Installed().fail_after = bytes; }
void InjectCopyStallAfter(long bytes) { Installed().stall_after = bytes; }
void DisableCopyFastPath(bool disable) { Installed().no_fast_path = disable; }
void InjectCommitRenameFailure(const char* name) { Installed().rename_failure = name ? name : ""; }
void InjectCommitStallAfter(long renames) { Installed().commit_stall_after = renames; }

}  // namespace platform
