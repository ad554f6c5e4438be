// Reading the process's environment variables.
#pragma once

#include <string>

namespace platform {

/// Reads an environment variable; false when it is not set. An empty value
/// counts as set.
bool GetEnvironment(const char* name, std::string* value);

/// This machine's lasting identity (the system's machine id); empty when it
/// has none to tell. Two sides of a connection that tell the same are one
/// machine, whose paths they share.
std::string MachineIdentity();

}  // namespace platform
