// Fills the program's own printf-style message formats into a string.
#pragma once

#include <cstdio>
#include <string>

/// Fills one of the program's own fixed message formats; user texts only
/// ever come in as arguments, never as the format.
template <typename... Args>
std::string FormatText(const char* format, Args... args) {
  int length = std::snprintf(nullptr, 0, format, args...);
  if (length < 0) return format;
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, args...);
  text.resize(static_cast<std::size_t>(length));
  return text;
}
