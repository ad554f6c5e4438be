// What one match of a pattern-file glob costs on the inputs that make a
// backtracking matcher try every way its stars can go: each family of
// patterns with more and more stars against longer and longer names. The
// last column divides the time by (pattern length + 1) x (path length + 1),
// the bound the matcher keeps: it stays flat or falls, never grows.
//
//   build/bin/glob_bench [SECONDS_A_ROW]        (default 0.05)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/glob.h"

namespace {

std::string Times(int count, const std::string& text) {
  std::string all;
  for (int i = 0; i < count; ++i) all += text;
  return all;
}

struct Family {
  const char* what;
  std::string (*pattern)(int stars);
  std::string (*path)(int length);
  bool match;
};

const Family kFamilies[] = {
    {"*a x N then *b, against a x L", [](int n) { return Times(n, "*a") + "*b"; },
     [](int l) { return std::string(static_cast<std::size_t>(l), 'a'); }, false},
    {"*[a] x N then *b, against b then a x L", [](int n) { return Times(n, "*[a]") + "*b"; },
     [](int l) { return "b" + std::string(static_cast<std::size_t>(l), 'a'); }, false},
    {"?* x N then b, against b then a x L", [](int n) { return Times(n, "?*") + "b"; },
     [](int l) { return "b" + std::string(static_cast<std::size_t>(l), 'a'); }, false},
    {"**/ x N then b, against b/ then a/ x L/2", [](int n) { return Times(n, "**/") + "b"; },
     [](int l) { return "b/" + Times(l / 2, "a/") + "c"; }, false},
    {"**/(*a)xN *b/**/c, against (a x 20, /) x L/21",
     [](int n) { return "**/" + Times(n, "*a") + "*b/**/c"; },
     [](int l) { return Times(l / 21, std::string(20, 'a') + "/") + "c"; }, false},
    {"**/a*/ x N then c, against a/ x L/2 then c", [](int n) { return Times(n, "**/a*/") + "c"; },
     [](int l) { return Times(l / 2, "a/") + "c"; }, true},
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 0.05;
  using Clock = std::chrono::steady_clock;
  std::printf("%-44s %6s %6s %12s %14s\n", "pattern family", "stars", "path", "ns a match",
              "ps a step");
  for (const Family& family : kFamilies) {
    for (int stars : {7, 14, 56}) {
      for (int length : {50, 200, 255, 4000}) {
        std::string pattern = family.pattern(stars);
        std::string path = family.path(length);
        Glob glob(pattern);
        if (glob.Matches(path) != (family.match && length / 2 >= stars)) {
          std::fprintf(stderr, "wrong answer: %s against %zu characters\n", pattern.c_str(),
                       path.size());
          return 1;
        }
        long runs = 0;
        unsigned matched = 0;
        Clock::time_point start = Clock::now();
        double elapsed = 0;
        do {
          for (int i = 0; i < 64; ++i) matched += glob.Matches(path) ? 1 : 0;
          runs += 64;
          elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        } while (elapsed < seconds);
        if (matched != (glob.Matches(path) ? runs : 0)) return 1;
        double ns = elapsed * 1e9 / static_cast<double>(runs);
        double steps =
            static_cast<double>(pattern.size() + 1) * static_cast<double>(path.size() + 1);
        std::printf("%-44s %6d %6zu %12.0f %14.1f\n", family.what, stars, path.size(), ns,
                    ns * 1000 / steps);
      }
    }
  }
  return 0;
}
