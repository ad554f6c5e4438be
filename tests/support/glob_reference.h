// The rule of the pattern files' globs written down as plainly as it reads,
// by recursion: every way a '*' or a "**" can take its part is tried, so the
// work grows exponentially with the stars. Only for short inputs, to hold the
// real matcher against.
#pragma once

#include <cstddef>
#include <string_view>

namespace reference {

// The class at `pattern` ('[' included) against `c`; `length` gets its
// length, 0 when the '[' opens no class.
inline bool MatchClass(std::string_view pattern, char c, std::size_t* length) {
  std::size_t at = 1;
  bool outside = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
  if (outside) ++at;
  bool found = false;
  for (bool first = true; at < pattern.size(); ++at, first = false) {
    char low = pattern[at];
    if (low == ']' && !first) {
      *length = at + 1;
      return c != '/' && found != outside;
    }
    if (low == '\\' && at + 1 < pattern.size()) low = pattern[++at];
    char high = low;
    if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
      high = pattern[at + 2];
      at += 2;
      if (high == '\\' && at + 1 < pattern.size()) high = pattern[++at];
    }
    if (low <= c && c <= high) found = true;
  }
  *length = 0;
  return false;
}

// Whether the pattern from `p` on matches the path from `s` on.
inline bool Match(std::string_view pattern, std::size_t p, std::string_view path, std::size_t s) {
  if (p == pattern.size()) return s == path.size();
  char c = pattern[p];
  if (c == '*') {
    std::size_t after = p;
    while (after < pattern.size() && pattern[after] == '*') ++after;
    bool whole_name = after - p >= 2 && (p == 0 || pattern[p - 1] == '/') &&
                      (after == pattern.size() || pattern[after] == '/');
    if (whole_name && after == pattern.size()) return true;
    if (whole_name) {
      // No name, or any names, each with its '/'.
      for (std::size_t at = s; at <= path.size(); ++at) {
        if ((at == s || path[at - 1] == '/') && Match(pattern, after + 1, path, at)) return true;
      }
      return false;
    }
    // Any characters of one name.
    for (std::size_t at = s;; ++at) {
      if (Match(pattern, after, path, at)) return true;
      if (at == path.size() || path[at] == '/') return false;
    }
  }
  if (s == path.size()) return false;
  if (c == '?') return path[s] != '/' && Match(pattern, p + 1, path, s + 1);
  if (c == '[') {
    std::size_t length = 0;
    bool in_class = MatchClass(pattern.substr(p), path[s], &length);
    if (length > 0) return in_class && Match(pattern, p + length, path, s + 1);
  }
  if (c == '\\' && p + 1 < pattern.size()) c = pattern[++p];
  return c == path[s] && Match(pattern, p + 1, path, s + 1);
}

/// Whether `pattern` matches all of `path`, as MatchGlob is to decide.
inline bool MatchGlob(std::string_view pattern, std::string_view path) {
  return Match(pattern, 0, path, 0);
}

}  // namespace reference
