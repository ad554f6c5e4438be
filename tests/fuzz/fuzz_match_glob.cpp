// The globs of the pattern files on any pattern and path. Input: the pattern,
// a NUL byte, the path (up to a further NUL). Short inputs are held against
// the plain recursive rule (tests/support/glob_reference.h); long ones are
// matched only, for the sanitizers and the fuzzer's timeout: no input may
// take long, whatever its stars.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/glob.h"
#include "tests/support/glob_reference.h"

namespace {

// Where the recursive rule still answers within a few milliseconds.
constexpr std::size_t kReferencePattern = 16;
constexpr std::size_t kReferencePath = 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\0');
  std::string pattern = input.substr(0, split);
  std::string path = split == std::string::npos ? std::string() : input.substr(split + 1);
  path = path.c_str();  // up to a further NUL

  bool got = Glob(pattern).Matches(path);
  if (pattern.size() > kReferencePattern || path.size() > kReferencePath) return 0;
  bool want = reference::MatchGlob(pattern, path);
  if (got != want) {
    std::fprintf(stderr, "Glob(\"%s\").Matches(\"%s\") = %d, the rule gives %d\n", pattern.c_str(),
                 path.c_str(), got, want);
    std::abort();
  }
  return 0;
}
