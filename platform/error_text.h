// Failed system calls told in one form: the call, the path and the system's words.
#pragma once

#include <string>
#include <string_view>

namespace platform {

/// "call(path): reason", the reason in the system's words for `error`.
std::string CallFailure(std::string_view call, std::string_view path, int error);

/// CallFailure with the error the last failed system call left behind.
std::string LastCallFailure(std::string_view call, std::string_view path);

/// Puts `text` into `err` where a caller asked for the reason.
inline void SetError(std::string* err, std::string text) {
  if (err) *err = std::move(text);
}

}  // namespace platform
