// The descriptor half of trusting a tree's own files: who a process is, whose
// a file is, and a small file read through its held directory, never through
// a link. What is obeyed is decided in engine/trusted_file.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/held_directory.h"

namespace platform {

/// The user this process acts as (geteuid).
std::uint32_t CurrentUser();

/// The login name of user `uid` (getpwuid_r), or its number where the user
/// database has none.
std::string UserName(std::uint32_t uid);

enum class HeldRead {
  kRead,      ///< `text` holds the whole file
  kTooLarge,  ///< it holds more than the limit; nothing was kept of it
  kFailed,    ///< `err` says why; a link, a FIFO or a directory is refused
};

/// Reads the regular file `name` of `directory`, opened by openat with
/// O_NOFOLLOW and told by fstat: at most `limit` bytes, so a file that grows
/// while it is read is too large rather than a heap's worth. `status` gets
/// what fstat told of the open file.
HeldRead ReadHeldFile(const HeldDirectory& directory, std::string_view name, std::uint64_t limit,
                      std::string* text, EntryStatus* status, std::string* err);

/// Writes `text` as the file `name` of `directory`, mode 0600: into a new
/// file made beside it (O_CREAT | O_EXCL | O_NOFOLLOW), then renamed over
/// it, so a link or another user's file at `name` is replaced, never
/// written through.
bool WriteHeldFile(const HeldDirectory& directory, std::string_view name, std::string_view text,
                   std::string* err);

}  // namespace platform
