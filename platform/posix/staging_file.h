// The staging file itself, for the units that write one from elsewhere than
// an open source file.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/held_directory.h"

namespace platform {

/// Creates a fresh staging file in `directory` for writing, never reusing or
/// following anything that is there already; its descriptor, or -1 with
/// `err` set (and `out_of_room` when the file system is full).
int CreateStagingFile(const HeldDirectory& directory, mode_t mode, std::string* temp_name,
                      bool* out_of_room, std::string* err);

/// The umask this process started with.
mode_t StartingUmask();

}  // namespace platform
