// Whether output goes to a person at a terminal.
#pragma once

#include <cstdio>

namespace platform {

/// True when `stream` writes to a terminal, where a person reads it as it
/// scrolls by; false for a pipe or a file.
bool WritesToTerminal(std::FILE* stream);

}  // namespace platform
