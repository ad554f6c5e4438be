// Mirror runs: a random pair of trees ends with the recipient equal to the
// sender (modes, times, bytes) less what the patterns exclude, a big removal
// is refused, and the preview shows every removal.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/kept_versions.h"
#include "tests/support/sync_world.h"

namespace {

// This is 2020-09-13 12:26:40 UTC. The largest offset the random trees add is 29999 + 3600
// seconds, which ends at 21:46:39 of the same UTC day.
constexpr std::int64_t kBase = 1600000000;

class MirrorRunTest : public ::testing::Test, public SyncWorld {
 protected:
  // With big_removals true, a removal of more than half of the recipient is not refused; the tests
  // of the refusal pass false.
  RunFeatures Mirror(bool big_removals = true) {
    RunFeatures features;
    features.mirror = true;
    features.big_removals = big_removals;
    return features;
  }
};

TEST_F(MirrorRunTest, RandomTreesEndEqualLessTheExcluded) {
  std::mt19937 random(20261226);
  const unsigned modes[] = {0600, 0640, 0644, 0755, 0444};
  for (int i = 0; i < 300; ++i) {
    std::string relative = "d" + std::to_string(random() % 7) + "/e" +
                           std::to_string(random() % 5) + "/f" + std::to_string(i) +
                           (i % 17 == 0 ? ".tmp" : ".txt");
    std::string content(random() % 3000, static_cast<char>('a' + random() % 26));
    // Within one day: the DateTime rule compares the time of day on its own.
    std::int64_t time = kBase + static_cast<std::int64_t>(random() % 30000);
    switch (random() % 4) {
      case 0:  // the sender's alone
        Put(Work(relative), content, time, modes[random() % 5]);
        break;
      case 1:  // the recipient's alone: goes, unless excluded
        Put(Stick(relative), content, time, modes[random() % 5]);
        break;
      case 2:  // both, the sender newer
        Put(Stick(relative), "old " + content, time);
        Put(Work(relative), content, time + 3600, modes[random() % 5]);
        break;
      default:  // both alike
        Put(Work(relative), content, time, 0644);
        Put(Stick(relative), content, time, 0644);
        break;
    }
  }
  // A recipient-only directory goes as a whole; an excluded one stays.
  Put(Stick("only/deep/x.txt"), "x", kBase);
  Put(Stick("cache/kept.dat"), "c", kBase);
  // Empty directories the recipient alone has go; those a rule keeps, those
  // in a directory the scans never enter and those the sender has stay.
  for (const char* directory : {"empty/inner/deeper", "cache/empty", ".dot/empty", "shared/empty"})
    std::filesystem::create_directories(Stick(directory));
  std::filesystem::create_directories(Work("shared/empty"));
  for (const char* root : {"work", "stick"}) {
    WriteFile(tmp_.Join(std::string(root) + "/.velmarignore"), "*.tmp\ncache/\n");
    SetMtime(tmp_.Join(std::string(root) + "/.velmarignore"), kBase);
  }
  auto excluded = [](const std::string& relative) {
    return (relative.size() > 4 && relative.substr(relative.size() - 4) == ".tmp") ||
           relative.rfind("cache/", 0) == 0;
  };
  std::map<std::string, FileState> excluded_in_stick;
  for (const auto& [relative, state] : Files(Stick()))
    if (excluded(relative)) excluded_in_stick[relative] = state;
  ASSERT_FALSE(excluded_in_stick.empty());

  ops_.answers = {kAnswerOk};
  EXPECT_EQ(SyncOutcome::kFinished, Sync(SyncMode::kDateTime, Execution::kReal, Mirror()));

  std::map<std::string, FileState> expected;
  for (const auto& [relative, state] : Files(Work()))
    if (!excluded(relative)) expected[relative] = state;
  // What the patterns exclude in the recipient is as it was.
  std::map<std::string, FileState> stick = Files(Stick());
  for (const auto& [relative, state] : excluded_in_stick) {
    ASSERT_EQ(1u, stick.count(relative)) << relative;
    EXPECT_TRUE(state == stick[relative]) << relative;
    stick.erase(relative);
  }
  EXPECT_EQ(expected.size(), stick.size());
  for (const auto& [relative, state] : expected) {
    ASSERT_EQ(1u, stick.count(relative)) << relative;
    EXPECT_EQ(state.content, stick[relative].content) << relative;
    EXPECT_EQ(state.mode, stick[relative].mode) << relative;
    EXPECT_EQ(state.mtime, stick[relative].mtime) << relative;
  }
  EXPECT_FALSE(Exists(Stick("only")));
  EXPECT_TRUE(Exists(Stick("cache/kept.dat")));
  EXPECT_FALSE(Exists(Stick("empty")));
  for (const char* directory : {"cache/empty", ".dot/empty", "shared/empty"})
    EXPECT_TRUE(std::filesystem::is_directory(Stick(directory))) << directory;

  // A second mirror run finds nothing to do: no copy, no removal, no question.
  ops_.answers.clear();
  EXPECT_EQ(SyncOutcome::kFinished, Sync(SyncMode::kDateTime, Execution::kReal, Mirror()));
  for (const std::string& line : EventLines()) {
    EXPECT_TRUE(line.rfind("leave-out ", 0) == 0 || line.rfind("keep ", 0) == 0) << line;
  }
  EXPECT_EQ(0, ops_.unanswered);
}

// Three of the recipient's four files are missing from the sender, which is more than half, so the
// run ends as a failure and removes nothing.
TEST_F(MirrorRunTest, BigRemovalIsRefusedWithoutAQuestion) {
  Put(Work("a.txt"), "a", kBase);
  Put(Stick("a.txt"), "a", kBase);
  for (int i = 0; i < 3; ++i) Put(Stick("old" + std::to_string(i)), "o", kBase);
  EXPECT_EQ(SyncOutcome::kFailures,
            Sync(SyncMode::kDateTime, Execution::kReal, Mirror(/*big_removals=*/false)));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Exists(Stick("old" + std::to_string(i))));
  // The refusal itself arrives as a prompt with OK only, so just the prompts that offer a choice
  // are counted as questions.
  int questions = 0;
  for (const PromptRecord& prompt : ops_.prompts) questions += prompt.ok_cancel ? 1 : 0;
  EXPECT_EQ(0, questions);
  EXPECT_EQ(
      "3 of 4 files of the recipient are not in the sender: more than half would be removed!\n"
      "Nothing is removed (velmar-cli sync --yes removes them).",
      ops_.prompts.back().text);

  // Half or fewer: one question with the count and the names.
  Put(Work("b.txt"), "b", kBase);
  Put(Stick("b.txt"), "b", kBase);
  Put(Work("c.txt"), "c", kBase);
  Put(Stick("c.txt"), "c", kBase);
  ops_.answers = {kAnswerOk};
  EXPECT_EQ(SyncOutcome::kFinished,
            Sync(SyncMode::kDateTime, Execution::kReal, Mirror(/*big_removals=*/false)));
  std::vector<std::string> asked;
  for (const PromptRecord& prompt : ops_.prompts)
    if (prompt.ok_cancel) asked.push_back(prompt.text);
  EXPECT_EQ((std::vector<std::string>{
                "3 files of the recipient are not in the sender. Remove them ?\nold0\nold1\nold2"}),
            asked);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Exists(Stick("old" + std::to_string(i))));
}

TEST_F(MirrorRunTest, PreviewShowsEveryRemoval) {
  Put(Work("a.txt"), "a", kBase + 60);
  Put(Stick("a.txt"), "old", kBase);
  Put(Stick("x/y.txt"), "y", kBase);
  // No answer is queued for the dry run, whereas the real run below needs an OK for its removal
  // question. Both must report the same events in the same order.
  EXPECT_EQ(SyncOutcome::kFinished, Sync(SyncMode::kDateTime, Execution::kDryRun, Mirror()));
  std::vector<std::string> preview = EventLines();
  EXPECT_EQ((std::vector<std::string>{"overwrite a.txt", "delete x/y.txt"}), preview);
  EXPECT_TRUE(Exists(Stick("x/y.txt")));
  ops_.answers = {kAnswerOk};
  EXPECT_EQ(SyncOutcome::kFinished, Sync(SyncMode::kDateTime, Execution::kReal, Mirror()));
  EXPECT_EQ(preview, EventLines());
}

}  // namespace

namespace {

// Cancel to the removal question ends the run as cancelled: its closing
// message tells what was copied and that nothing was removed, never success.
TEST_F(MirrorRunTest, CancelledRemovalIsNoSuccess) {
  struct Case {
    bool english;
    const char* closing;
  } cases[] = {
      {true,
       "Synchronize directories completed: 1 files were copied; removing the recipient's files "
       "that the sender does not have was cancelled!\n0 file(s) of the recipient removed."},
      {false,
       "Der Abgleich der Verzeichnisse ist beendet: 1 Dateien wurden kopiert; das Entfernen der "
       "Dateien des Empfängers, die der Absender nicht hat, wurde abgebrochen!\n0 Datei(en) des "
       "Empfängers entfernt."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english ? "English" : "German");
    UseEnglish = c.english;
    Put(Work("new.txt"), "new", kBase);
    std::remove(Stick("new.txt").c_str());
    Put(Work("a.txt"), "a", kBase);
    Put(Stick("a.txt"), "a", kBase);
    Put(Work("b.txt"), "b", kBase);
    Put(Stick("b.txt"), "b", kBase);
    Put(Stick("only.txt"), "only", kBase);
    ops_.prompts.clear();
    ops_.answers = {kAnswerCancel};
    EXPECT_EQ(SyncOutcome::kCancelled, Sync(SyncMode::kDateTime, Execution::kReal, Mirror()));
    EXPECT_EQ("new", ReadFile(Stick("new.txt")));
    EXPECT_TRUE(Exists(Stick("only.txt")));
    ASSERT_FALSE(ops_.prompts.empty());
    EXPECT_EQ(c.closing, ops_.prompts.back().text);
  }
  UseEnglish = true;
}

}  // namespace
