// Whether output goes to a person at a terminal.
#pragma once

#include <cstdio>

namespace platform {

/// True when `stream` writes to a terminal, where a person reads it as it
/// scrolls by; false for a pipe or a file.
bool WritesToTerminal(std::FILE* stream);

/// True when `stream` reads from a terminal, where a person can answer.
bool ReadsFromTerminal(std::FILE* stream);

}  // namespace platform
