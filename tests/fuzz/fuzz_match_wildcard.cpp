// MatchWildcard on any pattern and name. Input: the pattern, a NUL byte, the
// name (up to a further NUL). The result is held against a plain rendering of
// the matching rule: '*' jumps to the first occurrence of the character after
// it (exact bytes), '?' takes one character, everything else compares with
// A-Z folded to a-z, no backtracking.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/catalog.h"

namespace {

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// 1 or 0; -1 where the rule leaves the outcome open ('?' past the name's end).
int Expected(const char* p, const char* s) {
  for (;;) {
    if (*p == '\0') return *s == '\0' ? 1 : 0;
    if (*p == '*') {
      char follower = p[1];
      const char* hit = follower == '\0' ? nullptr : std::strchr(s, follower);
      s = hit ? hit : s + std::strlen(s);
      ++p;
      continue;
    }
    if (*p == '?') {
      if (*s == '\0') return -1;
      ++p;
      ++s;
      continue;
    }
    if (Fold(*p) != Fold(*s)) return 0;
    ++p;
    ++s;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\0');
  std::string pattern = input.substr(0, split);
  std::string name = split == std::string::npos ? std::string() : input.substr(split + 1);
  name = name.c_str();  // up to a further NUL

  int got = MatchWildcard(pattern.c_str(), name.c_str());
  if (got != 0 && got != 1) {
    std::fprintf(stderr, "MatchWildcard returned %d\n", got);
    std::abort();
  }
  int want = Expected(pattern.c_str(), name.c_str());
  if (want >= 0 && got != want) {
    std::fprintf(stderr, "MatchWildcard(\"%s\", \"%s\") = %d, the rule gives %d\n", pattern.c_str(),
                 name.c_str(), got, want);
    std::abort();
  }
  return 0;
}
