// Environment variables through getenv.
#include "platform/environment.h"

#include <cstdlib>

namespace platform {

bool GetEnvironment(const char* name, std::string* value) {
  const char* text = std::getenv(name);
  if (!text) return false;
  *value = text;
  return true;
}

}  // namespace platform
