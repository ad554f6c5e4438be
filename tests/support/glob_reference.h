// The rule of the pattern files' globs written down as plainly as it reads,
// by recursion: every way a '*' or a "**" can take its part is tried, so the
// work grows exponentially with the stars. Only for short inputs, to hold the
// real matcher against.
#pragma once

#include <bitset>
#include <cstddef>
#include <string_view>

namespace reference {

// A character class read into the set of its members: the text begins with
// its '['; `length` stays 0 when no ']' closes it.
struct ClassSet {
  std::bitset<256> members;
  bool outside = false;
  std::size_t length = 0;
};

inline ClassSet ReadClass(std::string_view text) {
  ClassSet set;
  std::size_t at = 1;
  if (at < text.size() && (text[at] == '!' || text[at] == '^')) {
    set.outside = true;
    ++at;
  }
  // A character of the set, '\' making the next one plain.
  auto take = [&](std::size_t* i) {
    char c = text[*i];
    if (c == '\\' && *i + 1 < text.size()) c = text[++*i];
    return c;
  };
  const std::size_t first = at;
  while (at < text.size()) {
    if (text[at] == ']' && at > first) {
      set.length = at + 1;
      return set;
    }
    char low = take(&at);
    char high = low;
    if (at + 2 < text.size() && text[at + 1] == '-' && text[at + 2] != ']') {
      at += 2;
      high = take(&at);
    }
    // Characters compare as the platform's char does, signed here.
    for (int c = low; c <= high; ++c) set.members.set(static_cast<unsigned char>(c));
    ++at;
  }
  return set;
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
    ClassSet set = ReadClass(pattern.substr(p));
    bool in_class = set.members.test(static_cast<unsigned char>(path[s])) != set.outside;
    if (set.length > 0)
      return path[s] != '/' && in_class && Match(pattern, p + set.length, path, s + 1);
  }
  if (c == '\\' && p + 1 < pattern.size()) c = pattern[++p];
  return c == path[s] && Match(pattern, p + 1, path, s + 1);
}

/// Whether `pattern` matches all of `path`, as MatchGlob is to decide.
inline bool MatchGlob(std::string_view pattern, std::string_view path) {
  return Match(pattern, 0, path, 0);
}

}  // namespace reference
