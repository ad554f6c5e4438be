// The shared path rules, as the catalogs, the copier and the tools use them.
#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Joining adds a separator only where one is missing and both parts have text.
TEST(PathRules, JoinLastNameParentBelow) {
  EXPECT_EQ("/a/b", platform::JoinPath("/a", "b"));
  EXPECT_EQ("/a/b", platform::JoinPath("/a/", "b"));
  EXPECT_EQ("/b", platform::JoinPath("/", "b"));
  EXPECT_EQ("b", platform::JoinPath("", "b"));
  EXPECT_EQ("/a", platform::JoinPath("/a", ""));

  EXPECT_EQ("c", platform::LastName("/a/b/c"));
  EXPECT_EQ("c", platform::LastName("c"));
  EXPECT_EQ("", platform::LastName("/a/"));

  EXPECT_EQ("/a/b", platform::ParentPath("/a/b/c"));
  EXPECT_EQ("/", platform::ParentPath("/a"));
  EXPECT_EQ("", platform::ParentPath("a"));

  // An empty result stands both for the root itself and for a path outside it, so a caller cannot
  // tell them apart by it. /rx/b merely shares its first letters with /r and does not lie below
  // it.
  EXPECT_EQ("b/c", platform::PathBelow("/r/b/c", "/r"));
  EXPECT_EQ("", platform::PathBelow("/r", "/r"));
  EXPECT_EQ("", platform::PathBelow("/r/", "/r"));
  EXPECT_EQ("", platform::PathBelow("/rx/b", "/r"));
  EXPECT_EQ("", platform::PathBelow("/other/b", "/r"));
}

// Empty names are kept: a//b gives three names, a/ gives two, and an empty path gives one empty
// name.
TEST(PathRules, NamesOneByOne) {
  struct Case {
    const char* path;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"a/b/c", {"a", "b", "c"}}, {"a", {"a"}},      {"", {""}},
      {"a//b", {"a", "", "b"}},   {"a/", {"a", ""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    std::string_view name;
    for (platform::PathNames names(c.path); names.Next(&name);) seen.emplace_back(name);
    EXPECT_EQ(c.names, seen) << c.path;
  }
}

// Only a whole name of one or two dots is refused, wherever it stands. Thus a/../b fails although
// it would resolve to b, while a..b and ..a are ordinary names.
TEST(PathRules, InsideTheTree) {
  const struct {
    const char* relative;
    bool inside;
  } cases[] = {
      {"a/b", true}, {"a..b/c", true},  {".hidden", true}, {"..a", true},   {"..", false},
      {".", false},  {"a/../b", false}, {"a/./b", false},  {"a/..", false}, {"../a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.inside, platform::StaysInsideTree(c.relative)) << c.relative;
}

}  // namespace
