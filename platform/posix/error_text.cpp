// The failure texts of system calls, in strerror's words.
#include "platform/error_text.h"

#include <cerrno>
#include <cstring>

namespace platform {

std::string CallFailure(std::string_view call, std::string_view path, int error) {
  std::string text(call);
  text += '(';
  text += path;
  text += "): ";
  text += std::strerror(error);
  return text;
}

std::string LastCallFailure(std::string_view call, std::string_view path) {
  return CallFailure(call, path, errno);
}

}  // namespace platform
