// Reading the process's environment variables.
#pragma once

#include <string>

namespace platform {

/// Reads an environment variable; false when it is not set. An empty value
/// counts as set.
bool GetEnvironment(const char* name, std::string* value);

}  // namespace platform
