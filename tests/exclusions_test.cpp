// The pattern-file rules against relative paths: every line form, the last
// matching rule deciding, and each source deciding on its own.

#include "engine/exclusions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/glob_reference.h"
#include "tests/support/temp_dir.h"

namespace {

struct Case {
  const char* lines;
  const char* path;
  bool is_directory;
  unsigned excluding_line;  ///< the deciding rule's line; 0: kept
};

// clang-format off
const Case kCases[] = {
    // '*' within one name, at any depth when the pattern has no '/'.
    {"*.tmp\n", "a.tmp", false, 1},
    {"*.tmp\n", "deep/er/a.tmp", false, 1},
    {"*.tmp\n", "a.tmpx", false, 0},
    {"*.tmp\n", "dir.tmp/a", false, 0},  // the name alone is matched
    // '?' one character, never '/'.
    {"a?c\n", "abc", false, 1},
    {"a?c\n", "ac", false, 0},
    {"x/a?c\n", "x/a/c", false, 0},
    // Character classes, ranges, outside sets, a ']' first.
    {"file[0-9].txt\n", "file7.txt", false, 1},
    {"file[0-9].txt\n", "filex.txt", false, 0},
    {"file[!0-9].txt\n", "filex.txt", false, 1},
    {"file[^0-9].txt\n", "file3.txt", false, 0},
    {"[]x]\n", "]", false, 1},
    {"[abc\n", "[abc", false, 1},  // no closing ']': a plain '['
    // A trailing '/' is for directories only.
    {"build/\n", "build", true, 1},
    {"build/\n", "build", false, 0},
    {"build/\n", "src/build", true, 1},
    // A leading '/' anchors at the root; so does a '/' inside.
    {"/top.txt\n", "top.txt", false, 1},
    {"/top.txt\n", "sub/top.txt", false, 0},
    {"docs/*.pdf\n", "docs/a.pdf", false, 1},
    {"docs/*.pdf\n", "x/docs/a.pdf", false, 0},
    {"docs/*.pdf\n", "docs/sub/a.pdf", false, 0},
    // '**' as a whole name: any names, none included.
    {"**/cache\n", "cache", true, 1},
    {"**/cache\n", "a/b/cache", true, 1},
    {"a/**/b\n", "a/b", false, 1},
    {"a/**/b\n", "a/x/y/b", false, 1},
    {"a/**/b\n", "a/x/y/c", false, 0},
    {"logs/**\n", "logs/a/b.log", false, 1},
    {"logs/**\n", "logs", true, 0},
    {"a**b\n", "axxb", false, 1},  // not a whole name: a plain '*'
    {"/a**b\n", "ax/xb", false, 0},
    // '!' takes an exclusion back; the last matching line decides.
    {"*.log\n!keep.log\n", "keep.log", false, 0},
    {"*.log\n!keep.log\n", "other.log", false, 1},
    {"!keep.log\n*.log\n", "keep.log", false, 2},
    // Comments, blank lines, trailing spaces, escapes, CR LF.
    {"# *.c\n\n  \n*.o\n", "x.o", false, 4},
    {"# *.c\n", "x.c", false, 0},
    {"\\#hash\n", "#hash", false, 1},
    {"\\!bang\n", "!bang", false, 1},
    {"trail   \n", "trail", false, 1},
    {"space\\ \n", "space ", false, 1},
    {"dos.txt\r\n", "dos.txt", false, 1},
    // An anchored ending holds at the root alone; a plain name is the whole name.
    {"/*.txt\n", "a.txt", false, 1},
    {"/*.txt\n", "sub/a.txt", false, 0},
    {"Thumbs.db\n", "x/Thumbs.db", false, 1},
    {"Thumbs.db\n", "x/Thumbs.dbx", false, 0},
    // Letter case counts.
    {"*.TMP\n", "a.tmp", false, 0},
};
// clang-format on

TEST(ExclusionsTest, PatternsAgainstPaths) {
  for (const Case& c : kCases) {
    Exclusions exclusions;
    exclusions.AddLines(c.lines, "root/.velmarignore");
    const ExclusionRule* rule = exclusions.Excluding(c.path, c.is_directory);
    SCOPED_TRACE(std::string("lines \"") + c.lines + "\" path " + c.path);
    if (c.excluding_line == 0) {
      EXPECT_EQ(nullptr, rule);
      continue;
    }
    ASSERT_NE(nullptr, rule);
    EXPECT_EQ(c.excluding_line, rule->line);
    EXPECT_EQ("root/.velmarignore:" + std::to_string(c.excluding_line), RuleOrigin(*rule));
  }
}

// A file below a left-out directory is left out by the directory's rule, and
// no '!' brings it back: nothing below the directory is looked at.
TEST(ExclusionsTest, PathBelowLeftOutDirectory) {
  Exclusions exclusions;
  exclusions.AddLines("build/\n!build/keep.o\n", "p");
  const ExclusionRule* rule = exclusions.ExcludingPath("build/keep.o", false);
  ASSERT_NE(nullptr, rule);
  EXPECT_EQ(1u, rule->line);
  EXPECT_EQ(nullptr, exclusions.Excluding("build/keep.o", false));
  EXPECT_EQ(nullptr, exclusions.ExcludingPath("src/keep.o", false));
}

// The same lines read twice (both roots hold one file) decide as once, by
// the first file's line.
TEST(ExclusionsTest, SameLinesTwice) {
  Exclusions exclusions;
  exclusions.AddLines("*.tmp\n", "sender/.velmarignore");
  exclusions.AddLines("*.tmp\n", "recipient/.velmarignore");
  const ExclusionRule* rule = exclusions.Excluding("a.tmp", false);
  ASSERT_NE(nullptr, rule);
  EXPECT_EQ("sender/.velmarignore:1", RuleOrigin(*rule));
}

// Each source decides on its own: a '!' in the recipient's file does not
// take back what the sender's file leaves out.
TEST(ExclusionsTest, SourcesDecideAlone) {
  Exclusions exclusions;
  exclusions.AddLines("*.tmp\n", "sender/.velmarignore");
  exclusions.AddLines("!*.tmp\nsecret\n", "recipient/.velmarignore");
  exclusions.AddPattern("*.bak", "--exclude");
  exclusions.AddPattern("!keep.bak", "--exclude");
  const ExclusionRule* rule = exclusions.Excluding("a.tmp", false);
  ASSERT_NE(nullptr, rule);
  EXPECT_EQ("sender/.velmarignore:1", RuleOrigin(*rule));
  rule = exclusions.Excluding("secret", false);
  ASSERT_NE(nullptr, rule);
  EXPECT_EQ("recipient/.velmarignore:2", RuleOrigin(*rule));
  rule = exclusions.Excluding("x.bak", false);
  ASSERT_NE(nullptr, rule);
  EXPECT_EQ("--exclude", RuleOrigin(*rule));
  EXPECT_EQ(nullptr, exclusions.Excluding("keep.bak", false));
}

TEST(ExclusionsTest, PatternFile) {
  ScopedTempDir dir;
  Exclusions exclusions;
  std::string err;
  EXPECT_TRUE(exclusions.AddFile(dir.Join(".velmarignore"), &err));
  EXPECT_TRUE(exclusions.empty());
  WriteFile(dir.Join(".velmarignore"), "# caches\ncache/\n");
  ASSERT_TRUE(exclusions.AddFile(dir.Join(".velmarignore"), &err)) << err;
  const ExclusionRule* rule = exclusions.Excluding("cache", true);
  ASSERT_NE(nullptr, rule);
  EXPECT_EQ(dir.Join(".velmarignore") + ":2", RuleOrigin(*rule));
}

std::string Times(int count, const std::string& text) {
  std::string all;
  for (int i = 0; i < count; ++i) all += text;
  return all;
}

// Patterns that once took time exponential in their stars: each answers at
// once, and rightly. Beside them the forms whose meaning must not change,
// the escapes among them.
TEST(MatchGlobTest, HardPatternsAndEveryForm) {
  struct GlobCase {
    std::string pattern;
    std::string path;
    bool match;
  };
  const std::string a200(200, 'a');
  const std::string deep = Times(60, "a/");
  const GlobCase cases[] = {
      {Times(14, "*a") + "*b", a200, false},
      {Times(14, "*a") + "*b", a200 + "b", true},
      {Times(7, "*a") + "*b", a200, false},
      {Times(40, "*a") + "*", a200, true},
      {Times(201, "*a"), a200, false},
      {Times(14, "?*") + "b", a200, false},
      {Times(14, "*[a]") + "*b", a200, false},
      {Times(14, "*[!b]") + "*b", a200 + "b", true},
      {Times(14, "*\\a") + "*b", a200, false},
      {Times(30, "**/") + "b", deep + "c", false},
      {Times(30, "**/") + "b", deep + "b", true},
      {Times(30, "**/a/") + "b", deep + "c", false},
      {Times(30, "**/a/") + "b", deep + "b", true},
      {Times(30, "**/a*/") + "**", deep, true},
      {Times(30, "**/a*/") + "c", deep + "c", true},
      {Times(61, "**/a/") + "b", deep + "b", false},
      {"**/" + Times(10, "*a") + "*b/**", deep + a200 + "/x", false},
      {"**/" + Times(10, "*a") + "*b/**", deep + a200 + "b/x", true},
      // '*' and '?' never take a '/'; "**" does, as a whole name only.
      {"*", "a/b", false},
      {"a*b", "a/b", false},
      {"a?b", "a/b", false},
      {"a/*/c", "a/b/c", true},
      {"a/*/c", "a/b/x/c", false},
      {"a/**/c", "a/b/x/c", true},
      {"a/**/c", "a/c", true},
      {"a/**/c", "ac", false},
      {"a/**", "a/", true},
      {"a/**", "a", false},
      {"**", "", true},
      {"**", "a/b", true},
      {"**/", "a/", true},
      {"**/", "a", false},
      {"a**b", "a/b", false},
      {"a/**b", "a/xb", true},
      {"a/**b", "a/x/b", false},
      {"**/**/b", "b", true},
      {"**/**/b", "a/b", true},
      {"x**/b", "xy/b", true},
      {"x**/b", "x/y/b", false},
      // Classes: ranges, outside sets, a ']' first, never a '/', an open '['.
      {"[a-c]", "b", true},
      {"[!a-c]", "b", false},
      {"[^a-c]", "d", true},
      {"[]]", "]", true},
      {"[!]]", "a", true},
      {"[/]", "/", false},
      {"[!a]", "/", false},
      {"a[/]b", "a/b", false},
      {"[*]", "*", true},
      {"[*]", "a", false},
      {"[a", "[a", true},
      {"[\\]]", "]", true},
      {"[a-\\]]", "]", false},
      // Escapes: the next character is plain, a '\' at the end stands for itself.
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a\\", "a\\", true},
      {"\\?", "?", true},
      {"\\?", "a", false},
      {"\\[a]", "[a]", true},
      {"a\\/**/b", "a/x/b", true},
      {"\\**", "*x", true},
      {"\\**", "*x/y", false},
      {"", "", true},
      {"", "a", false},
  };
  for (const GlobCase& c : cases) {
    SCOPED_TRACE("pattern \"" + c.pattern + "\" path " + c.path);
    EXPECT_EQ(c.match, MatchGlob(c.pattern, c.path));
  }
}

// Every pattern of up to six characters from the glob's alphabet against
// every path of up to five from a name's, and every class of up to five
// characters against each single character: the matcher answers as the
// plain recursive rule does.
TEST(MatchGlobTest, AgreesWithThePlainRuleOnEveryShortInput) {
  auto all_texts = [](std::string_view alphabet, std::size_t longest) {
    std::vector<std::string> texts = {""};
    for (std::size_t from = 0; from < texts.size(); ++from) {
      if (texts[from].size() == longest) continue;
      for (char c : alphabet) texts.push_back(texts[from] + c);
    }
    return texts;
  };
  const std::vector<std::string> patterns = all_texts("a*?/[]\\", 6);
  const std::vector<std::string> paths = all_texts("ab/", 5);
  unsigned differing = 0;
  for (const std::string& pattern : patterns) {
    Glob glob(pattern);
    for (const std::string& path : paths) {
      bool want = reference::MatchGlob(pattern, path);
      if (glob.Matches(path) == want) continue;
      if (++differing <= 10)
        ADD_FAILURE() << "pattern \"" << pattern << "\" path \"" << path << "\": want " << want;
    }
  }
  // Classes apart: every body of up to five characters of their own
  // alphabet, a byte above 127 among them, against every single character.
  for (const std::string& body : all_texts("ab-!^]\\/\xff", 5)) {
    std::string pattern = "[" + body;
    Glob glob(pattern);
    for (char c : std::string("ab-!^]\\/\xff[")) {
      std::string path(1, c);
      bool want = reference::MatchGlob(pattern, path);
      if (glob.Matches(path) == want) continue;
      if (++differing <= 10)
        ADD_FAILURE() << "pattern \"" << pattern << "\" path \"" << path << "\": want " << want;
    }
  }
  EXPECT_EQ(0u, differing);
}

// The rules of a pattern file with such patterns leave out what they match,
// and nothing else, at once.
TEST(ExclusionsTest, HardPatternsInAFile) {
  const std::string a200(200, 'a');
  Exclusions exclusions;
  exclusions.AddLines("# hard\n" + Times(14, "*a") + "*b\n/" + Times(20, "**/") + "x*x*x*x*x*y/\n",
                      "root/.velmarignore");
  EXPECT_EQ(nullptr, exclusions.Excluding(a200, false));
  EXPECT_EQ(nullptr, exclusions.Excluding("d/" + a200, false));
  const ExclusionRule* rule = exclusions.Excluding("d/" + a200 + "b", false);
  ASSERT_NE(nullptr, rule);
  EXPECT_EQ("root/.velmarignore:2", RuleOrigin(*rule));
  std::string deep = Times(40, "d/");
  EXPECT_EQ(nullptr, exclusions.Excluding(deep + std::string(100, 'x'), true));
  rule = exclusions.Excluding(deep + std::string(100, 'x') + "y", true);
  ASSERT_NE(nullptr, rule);
  EXPECT_EQ("root/.velmarignore:3", RuleOrigin(*rule));
  EXPECT_EQ(nullptr, exclusions.Excluding(deep + std::string(100, 'x') + "y", false));
}

}  // namespace
