// Our deltree and xcopy with the pattern switches: what a run's pattern files
// exclude is neither removed nor copied, and each such entry is named once.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/exclusions.h"
#include "engine/rules_file.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs a tool by its words, standard error into `errors`; the exit status.
int RunTool(const std::string& tool, const std::string& words, const std::string& errors) {
  // The words pass through a shell, so a caller must single-quote every path or pattern it puts in
  // them. Standard input is empty, so a tool that asks a question reads end of file instead of
  // hanging the test. The errors file is truncated by each run, so it holds the last run's
  // messages only.
  std::string command = platform::ProgramDirectory() + "/" + tool + " " + words +
                        " </dev/null >/dev/null 2>'" + errors + "'";
  int status = std::system(command.c_str());
  // A status that is not a normal exit becomes -1, which matches neither the 0 nor the 2 that the
  // tests expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Paths are relative to the root and kept in a set, so a comparison does not depend on the listing
// order. Empty directories do not show up in it.
std::set<std::string> FilesBelow(const std::string& root) {
  std::set<std::string> files;
  // The iterator throws when the root itself is missing, so the tests that call this after a
  // deletion also need the tree's top directory to survive.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

class ToolExclusionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare message texts, and the tools inherit this environment. LC_ALL and
    // LC_MESSAGES take precedence over LANG, so they have to go for C to apply.
    setenv("LANG", "C", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    // The order counts: the messages cite these line numbers, 1 for *.tmp and 2 for cache/, and
    // the third line takes keep.tmp back out of what the first excludes.
    WriteFile(patterns_, "*.tmp\ncache/\n!keep.tmp\n");
    for (const char* file : {"a.txt", "b.tmp", "keep.tmp", "cache/c", "sub/cache/d", "sub/e.txt"})
      WriteFile(tree_ + "/" + file, file);
  }

  // Must stay the first member, since the initializers of the paths below call it.
  ScopedTempDir tmp_;
  std::string tree_ = tmp_.Join("tree");
  std::string patterns_ = tmp_.Join("tree/.velmarignore");
  // Kept outside the tree, so the tools neither delete nor copy it and FilesBelow does not list
  // it.
  std::string errors_ = tmp_.Join("errors");
};

TEST_F(ToolExclusionsTest, DeltreeLeavesExcludedEntries) {
  EXPECT_EQ(0,
            RunTool("deltree",
                    "/Y '/IGNORE:" + patterns_ + "' '/IGNORE-PATTERN:sub/e.txt' '" + tree_ + "/.'",
                    errors_));
  // keep.tmp goes because the third pattern lifts its exclusion, and the pattern file goes because
  // no pattern matches it.
  EXPECT_EQ((std::set<std::string>{"b.tmp", "cache/c", "sub/cache/d", "sub/e.txt"}),
            FilesBelow(tree_));
  // An excluded directory is reported once by its own name, with no line for cache/c within it. A
  // pattern given as a switch has no file and line, so its source reads --exclude.
  EXPECT_EQ("deltree: left out '" + tree_ + "/b.tmp': excluded by a pattern (" + patterns_ +
                ":1)\n"
                "deltree: left out '" +
                tree_ + "/cache': excluded by a pattern (" + patterns_ +
                ":2)\n"
                "deltree: left out '" +
                tree_ + "/sub/cache': excluded by a pattern (" + patterns_ +
                ":2)\n"
                "deltree: left out '" +
                tree_ + "/sub/e.txt': excluded by a pattern (--exclude)\n",
            [&] {
              // The listing order is the system's; the lines sorted.
              std::string text = ReadFile(errors_);
              std::vector<std::string> lines;
              for (std::size_t at = 0; at < text.size();) {
                std::size_t end = text.find('\n', at);
                // Each piece keeps its newline, so the sorted lines join back into text of the
                // same form.
                lines.push_back(text.substr(at, end - at + 1));
                at = end + 1;
              }
              std::sort(lines.begin(), lines.end());
              std::string sorted;
              for (const std::string& line : lines) sorted += line;
              return sorted;
            }());
}

TEST_F(ToolExclusionsTest, XcopyCopiesWhatIsNotExcluded) {
  std::string target = tmp_.Join("target");
  EXPECT_EQ(0, RunTool("xcopy32",
                       "/V /E /H /R /-Y '/IGNORE:" + patterns_ + "' '" + tree_ + "/*.*' '" +
                           target + "/*.*'",
                       errors_));
  EXPECT_EQ((std::set<std::string>{".velmarignore", "a.txt", "keep.tmp", "sub/e.txt"}),
            FilesBelow(target));
  // FilesBelow would miss a cache directory that was created but left empty.
  EXPECT_FALSE(Exists(target + "/cache"));
}

TEST_F(ToolExclusionsTest, UnreadablePatternFileStopsBeforeAnything) {
  // A directory with full access for its owner cannot be read as a file even by root, for whom a
  // mode of 0000 would be no obstacle.
  ASSERT_EQ(0, mkdir(tmp_.Join("dir.pattern").c_str(), 0700));
  EXPECT_EQ(2, RunTool("deltree", "/Y '/IGNORE:" + tmp_.Join("dir.pattern") + "' '" + tree_ + "/.'",
                       errors_));
  EXPECT_TRUE(Exists(tree_ + "/a.txt"));
}

// A run whose rules were read on two machines hands them over in one file:
// each rule names its source as the run read it; a file that is not ours
// alone, or not of rules, stops the deletion before anything goes.
TEST_F(ToolExclusionsTest, DeltreeTakesARunsRulesFromOneFile) {
  Exclusions rules;
  rules.AddLines("# far\n*.tmp\n", "nas:/srv/stick/.velmarignore");
  rules.AddPattern("cache/", "--exclude");
  RulesFile file;
  std::string err;
  ASSERT_TRUE(file.Write(rules, tmp_.Join("rules-"), &err)) << err;
  std::string rules_switch = file.Switch();
  EXPECT_EQ(0, RunTool("deltree", "/Y '" + rules_switch + "' '" + tree_ + "/.'", errors_));
  // keep.tmp stays this time, as these rules have no line that takes it back out.
  EXPECT_EQ((std::set<std::string>{"b.tmp", "keep.tmp", "cache/c", "sub/cache/d"}),
            FilesBelow(tree_));
  EXPECT_NE(
      std::string::npos,
      ReadFile(errors_).find("b.tmp': excluded by a pattern (nas:/srv/stick/.velmarignore:2)"))
      << ReadFile(errors_);

  // The switch is one word, the prefix followed by the path, so cutting the prefix leaves the file
  // to tamper with.
  std::string path = rules_switch.substr(std::string(kRulesFileSwitch).size());
  // The first run deleted a.txt; it is made anew to show whether a refused run removes anything.
  WriteFile(tree_ + "/a.txt", "a");
  chmod(path.c_str(), 0666);
  EXPECT_EQ(2, RunTool("deltree", "/Y '" + rules_switch + "' '" + tree_ + "/.'", errors_));
  EXPECT_TRUE(Exists(tree_ + "/a.txt"));
  // With the mode private again, only the content is left as a reason to refuse.
  chmod(path.c_str(), 0600);
  WriteFile(path, std::string("\x05broken", 7));
  chmod(path.c_str(), 0600);
  EXPECT_EQ(2, RunTool("deltree", "/Y '" + rules_switch + "' '" + tree_ + "/.'", errors_));
  EXPECT_TRUE(Exists(tree_ + "/a.txt"));
}

// The tree's own entries stay and are named as what they are; a pattern
// file reached through a link is not obeyed.
TEST_F(ToolExclusionsTest, TreeOwnEntriesAndLinkedPatternFiles) {
  WriteFile(tree_ + "/.velmar-versions/2026-12-26 14-03-05/a.txt", "old");
  EXPECT_EQ(0, RunTool("deltree",
                       "/Y /TREE-OWN:.velmar-versions /TREE-OWN:.velmarignore '" + tree_ + "/.'",
                       errors_));
  EXPECT_EQ((std::set<std::string>{".velmar-versions/2026-12-26 14-03-05/a.txt", ".velmarignore"}),
            FilesBelow(tree_));
  std::string text = ReadFile(errors_);
  EXPECT_NE(std::string::npos,
            text.find("deltree: left out '" + tree_ + "/.velmar-versions': the versions folder\n"))
      << text;
  EXPECT_NE(std::string::npos, text.find("deltree: left out '" + tree_ +
                                         "/.velmarignore': the recipient's pattern file\n"))
      << text;
  // Entries kept by /TREE-OWN must not be reported as if a pattern of the user's had excluded
  // them.
  EXPECT_EQ(std::string::npos, text.find("--exclude")) << text;

  // The run above kept the pattern file, so the link leads to a readable one and being a link is
  // the only ground for refusal.
  fs::create_symlink(patterns_, tmp_.Join("linked.pattern"));
  WriteFile(tree_ + "/b.tmp", "b");
  EXPECT_EQ(2,
            RunTool("deltree", "/Y '/IGNORE:" + tmp_.Join("linked.pattern") + "' '" + tree_ + "/.'",
                    errors_));
  // Comparing the whole text also shows that no entry was reported as left out before the run
  // stopped.
  EXPECT_EQ("deltree: " + tmp_.Join("linked.pattern") + ": not a regular file but a link\n",
            ReadFile(errors_));
  EXPECT_TRUE(Exists(tree_ + "/b.tmp"));
}

// Without the switches the programs work as ever: everything goes.
TEST_F(ToolExclusionsTest, WithoutSwitchesEverythingGoes) {
  EXPECT_EQ(0, RunTool("deltree", "/Y '" + tree_ + "/.'", errors_));
  EXPECT_TRUE(FilesBelow(tree_).empty());
  EXPECT_EQ("", ReadFile(errors_));
}

}  // namespace
