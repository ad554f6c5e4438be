// Moving a file's bytes into its copy, the kernel's way where it can.
#pragma once

#include <string>

#include "platform/copy_hooks.h"

namespace platform {

/// Copies everything from `in`'s position to its end into `out`, by the
/// kernel's copy_file_range where the file systems allow it, else by read
/// and write. `from` and `to` are the paths shown in a failure. The copy
/// ends at the source's end, or once `expected` bytes (its size when it
/// was opened; negative: unknown) have been copied the kernel's way.
bool CopyData(int in, int out, const std::string& from, const std::string& to, CopyHooks& hooks,
              std::string* err, long long expected = -1);

}  // namespace platform
