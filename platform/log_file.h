// Where the run log lives, and appending to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

/// Where the run log lives: $XDG_STATE_HOME/velmar/velmar.log, or
/// ~/.local/state/velmar/velmar.log when that is unset, empty or relative;
/// empty when there is no home either.
std::string RunLogPath();

/// Appends `text` to the log at `path` in one write, so that blocks of runs
/// side by side do not mix. Makes the missing directories (mode 0700) and
/// the file (mode 0600). A log that would grow past `limit` bytes first
/// becomes `path` + ".1", replacing the one before. A link at the log's name
/// is refused, not followed.
bool AppendToLog(const std::string& path, std::string_view text, std::uint64_t limit,
                 std::string* err);

/// Standard error goes to a terminal.
bool StandardErrorIsTerminal();

}  // namespace platform
