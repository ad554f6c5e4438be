// Telling a terminal from a pipe or a file by isatty.
#include "platform/terminal.h"

#include <unistd.h>

namespace platform {

bool WritesToTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

bool ReadsFromTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

}  // namespace platform
