// Pattern files at work in whole runs: every line form against one tree, on
// both sides, in all five ways of a run, the preview equal to the run.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/exclusions.h"
#include "tests/support/sync_world.h"

namespace {

constexpr std::int64_t kOld = 1600000000;
constexpr std::int64_t kNew = 1700000000;

// The sender's rules, one line form a line.
constexpr char kSenderPatterns[] =
    "# left out of every copy\n"  // 1
    "*.tmp\n"                     // 2
    "build/\n"                    // 3
    "/root-only.txt\n"            // 4
    "docs/*.pdf\n"                // 5
    "**/cache\n"                  // 6
    "logs/*.log\n"                // 7
    "!logs/keep.log\n"            // 8
    "data[0-9].bin\n"             // 9
    "\n"                          // 10
    "nam?.txt\n";                 // 11

class World : public SyncWorld {
 public:
  // The sender's tree, and a recipient that protects private/ with its own file.
  void MakeTrees(bool recipient_files) {
    WriteFile(Work(".velmarignore"), kSenderPatterns);
    for (const char* file : {"keep.txt", "a.tmp", "sub/b.tmp", "build/out.o", "build/deep/x.o",
                             "root-only.txt", "sub/root-only.txt", "docs/a.pdf", "docs/sub/b.pdf",
                             "src/cache/c.dat", "logs/keep.log", "logs/other.log", "data1.bin",
                             "dataX.bin", "name.txt", "names.txt", "private/secret.txt"}) {
      WriteFile(Work(file), std::string("new ") + file);
      SetMtime(Work(file), kNew);
    }
    SetMtime(Work(".velmarignore"), kOld);
    if (!recipient_files) return;
    WriteFile(Stick(".velmarignore"), "private/\n");
    for (const char* file : {"old.txt", "a.tmp", "private/secret.txt"}) {
      WriteFile(Stick(file), std::string("old ") + file);
      SetMtime(Stick(file), kOld);
    }
    SetMtime(Stick(".velmarignore"), kNew);
  }

  std::set<std::string> StickFiles() {
    std::set<std::string> names;
    for (const auto& [name, state] : Files(Stick())) names.insert(name);
    return names;
  }

  // The copies and deletions of the last run, sorted.
  std::vector<std::string> Changes() {
    std::vector<std::string> lines;
    for (const std::string& line : EventLines()) {
      if (line.rfind("create ", 0) == 0 || line.rfind("overwrite ", 0) == 0 ||
          line.rfind("delete ", 0) == 0)
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // The left-out lines of the last run that name a pattern, sorted.
  std::vector<std::string> Excluded() {
    std::vector<std::string> lines;
    for (const std::string& line : EventLines()) {
      if (line.find("excluded by a pattern") != std::string::npos) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  std::string Line(const std::string& path, const std::string& origin, int line) {
    return "leave-out " + path + ": excluded by a pattern (" + origin +
           "/.velmarignore:" + std::to_string(line) + ")";
  }
};

class ExclusionsRunTest : public ::testing::Test, public World {};

const std::set<std::string> kCopied = {".velmarignore",  "keep.txt",      "sub/root-only.txt",
                                       "docs/sub/b.pdf", "logs/keep.log", "dataX.bin",
                                       "names.txt"};

TEST_F(ExclusionsRunTest, EveryWayOfARun) {
  struct Case {
    const char* what;
    SyncMode mode;
    bool recipient_files;
    bool tools;
    bool old_file_stays;
  };
  const Case cases[] = {
      {"DateTime", SyncMode::kDateTime, true, false, true},
      {"FileSize", SyncMode::kFileSize, true, false, true},
      {"CopyAll", SyncMode::kCopyAll, true, false, true},
      {"DeleteAndCopyAll", SyncMode::kDeleteAndCopyAll, true, true, false},
      {"copy all into an empty recipient", SyncMode::kDateTime, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.MakeTrees(c.recipient_files);
    ASSERT_NE(SyncOutcome::kStopped, w.Sync(c.mode, Execution::kDryRun));
    std::vector<std::string> preview = w.Changes();
    std::vector<std::string> preview_excluded = w.Excluded();
    w.ops_.answers = {kAnswerOk, kAnswerOk, kAnswerOk};
    SyncOutcome outcome = c.tools ? w.SyncWithTools(c.mode) : w.Sync(c.mode);
    EXPECT_EQ(SyncOutcome::kFinished, outcome);
    EXPECT_EQ(preview, w.Changes());

    std::set<std::string> expected = kCopied;
    // private/ is the recipient's file's rule; without it the sender's copy goes in.
    expected.insert("private/secret.txt");
    if (c.recipient_files) {
      expected.insert("a.tmp");
      if (c.old_file_stays) expected.insert("old.txt");
    }
    EXPECT_EQ(expected, w.StickFiles());
    if (c.recipient_files) {
      EXPECT_EQ("old private/secret.txt", ReadFile(w.Stick("private/secret.txt")));
      EXPECT_EQ("old a.tmp", ReadFile(w.Stick("a.tmp")));
    }

    // Each left-out entry once, a directory without what it holds, with
    // the file and line of its rule; the helper programs name theirs, and a
    // dry run names the same.
    if (c.tools) {
      EXPECT_EQ(w.Excluded(), preview_excluded);
      EXPECT_FALSE(preview_excluded.empty());
      continue;
    }
    std::string work = w.Work();
    std::string stick = w.Stick();
    std::vector<std::string> lines = {
        // The sender's entries, then the recipient's, each below its root.
        w.Line("a.tmp", work, 2),         w.Line("build", work, 3),
        w.Line("root-only.txt", work, 4), w.Line("docs/a.pdf", work, 5),
        w.Line("src/cache", work, 6),     w.Line("logs/other.log", work, 7),
        w.Line("data1.bin", work, 9),     w.Line("name.txt", work, 11),
        w.Line("sub/b.tmp", work, 2),     w.Line("private", stick, 1),
        w.Line("a.tmp", work, 2),         w.Line("private", stick, 1),
    };
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, w.Excluded());
    EXPECT_EQ(lines, preview_excluded);
  }
}

// The console's own rules join the pattern files.
TEST_F(ExclusionsRunTest, CommandLineRules) {
  WriteFile(Work("a.txt"), "a");
  WriteFile(Work("b.log"), "b");
  WriteFile(Work("logs/c.txt"), "c");
  WriteFile(Stick("old.txt"), "o");
  RunFeatures features;
  features.exclude.push_back("*.log");
  features.exclude.push_back("logs/");
  EXPECT_EQ(SyncOutcome::kFinished, Sync(SyncMode::kDateTime, Execution::kReal, features));
  EXPECT_EQ((std::set<std::string>{"a.txt", "old.txt"}), StickFiles());
  std::vector<std::string> expected = {"leave-out b.log: excluded by a pattern (--exclude)",
                                       "leave-out logs: excluded by a pattern (--exclude)"};
  EXPECT_EQ(expected, Excluded());
}

// A pattern file the command line names but that is not there stops the
// run before anything is written.
TEST_F(ExclusionsRunTest, MissingExcludeFromFileStopsTheRun) {
  WriteFile(Work("a.txt"), "a");
  WriteFile(Stick("old.txt"), "o");
  RunFeatures features;
  features.exclude_from.push_back(tmp_.Join("no-such-patterns"));
  EXPECT_EQ(SyncOutcome::kStopped, Sync(SyncMode::kDateTime, Execution::kReal, features));
  EXPECT_FALSE(Exists(Stick("a.txt")));
  ASSERT_EQ(1u, ops_.prompts.size());
  EXPECT_EQ("Cannot read the pattern file " + tmp_.Join("no-such-patterns") +
                " ! Nothing is synchronized.\n(no such file)",
            ops_.prompts[0].text);
}

// Patterns whose stars a matcher could try in ever more ways: in the
// recipient's file and on the command line, and in the sender's file as the
// copy-all program reads it. Each run ends and leaves out exactly the names
// the patterns match.
TEST_F(ExclusionsRunTest, HardPatternsEndTheRun) {
  const std::string stars14 = "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
  const std::string stars7 = "*x*x*x*x*x*x*x*y";
  const std::string a200(200, 'a');
  const std::string x100(100, 'x');
  for (bool tools : {false, true}) {
    SCOPED_TRACE(tools ? "copy-all program" : "comparison");
    World w;
    for (const std::string& name : {a200, "d/" + a200 + "b", x100, x100 + "y"}) {
      WriteFile(w.Work(name), "new");
      ASSERT_LE(w.Stick(name).size(), 259u);
    }
    RunFeatures features;
    if (tools) {
      WriteFile(w.Work(".velmarignore"), stars14 + "\n" + stars7 + "\n");
      w.ops_.answers = {kAnswerOk};
      ASSERT_EQ(SyncOutcome::kFinished, w.SyncWithTools(SyncMode::kDateTime));
      EXPECT_EQ((std::set<std::string>{".velmarignore", a200, x100}), w.StickFiles());
      continue;
    }
    WriteFile(w.Stick(".velmarignore"), stars14 + "\n");
    WriteFile(w.Stick("old.txt"), "old");
    features.exclude.push_back(stars7);
    ASSERT_EQ(SyncOutcome::kFinished, w.Sync(SyncMode::kDateTime, Execution::kReal, features));
    EXPECT_EQ((std::set<std::string>{".velmarignore", "old.txt", a200, x100}), w.StickFiles());
    std::vector<std::string> expected = {
        w.Line("d/" + a200 + "b", w.Stick(), 1),
        "leave-out " + x100 + "y: excluded by a pattern (--exclude)",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, w.Excluded());
  }
}

// A run without a pattern file and without rules names nothing as excluded.
TEST_F(ExclusionsRunTest, NoRulesNoChange) {
  WriteFile(Work("a.tmp"), "a");
  WriteFile(Stick("old.txt"), "o");
  EXPECT_EQ(SyncOutcome::kFinished, Sync(SyncMode::kDateTime));
  EXPECT_EQ((std::set<std::string>{"a.tmp", "old.txt"}), StickFiles());
  EXPECT_TRUE(Excluded().empty());
}

}  // namespace
