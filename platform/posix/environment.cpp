// Environment variables through getenv, and the machine id.
#include "platform/environment.h"

#include <cstdlib>
#include <fstream>

namespace platform {

bool GetEnvironment(const char* name, std::string* value) {
  const char* text = std::getenv(name);
  if (!text) return false;
  *value = text;
  return true;
}

}  // namespace platform

namespace platform {

std::string MachineIdentity() {
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(file);
    std::string identity;
    if (std::getline(in, identity) && !identity.empty()) return identity;
  }
  return {};
}

}  // namespace platform
