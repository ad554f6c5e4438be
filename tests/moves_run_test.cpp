// Moved files (--moves): random trees where a share of the sender's files
// moved, were renamed or both end as a run without moves would leave them,
// with no byte of a moved file read from the sender; look-alikes and files
// with several partners are copied from the sender; the preview tells what
// the run does; a stop leaves every target old or new.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/run_summary.h"
#include "engine/texts.h"
#include "platform/copy_hooks.h"
#include "tests/support/sync_world.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kBase = 1600000000;

/// Counts the sources the copier copied from, on its workers too.
class SourceReads : public platform::CopyHooks {
 public:
  void SourceCopied(const std::string& from, int) override {
    std::lock_guard<std::mutex> hold(mutex_);
    copied_.insert(from);
  }
  std::set<std::string> copied() {
    std::lock_guard<std::mutex> hold(mutex_);
    return copied_;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> copied_;
};

/// What a random tree was made of: the sender's new paths by the kind of
/// change, and the recipient's old path of each moved one.
struct Plan {
  std::map<std::string, std::string> moved;  ///< new sender path → old recipient path
  std::set<std::string> from_sender;         ///< new paths that must come from the sender
};

class MovesRunTest : public ::testing::Test, public SyncWorld {
 protected:
  /// Both sides hold the same file.
  void Both(const std::string& relative, const std::string& content, std::int64_t time) {
    Put(Work(relative), content, time);
    Put(Stick(relative), content, time);
  }

  /// A tree whose sender moved, renamed or moved and renamed a third of its
  /// files since both were alike; with `look_alikes`, recipient-only files
  /// of the same size and time but other bytes, and pairs that cannot be
  /// told apart, beside them.
  Plan MakeTrees(std::uint32_t seed, bool look_alikes) {
    std::mt19937 random(seed);
    Plan plan;
    for (int i = 0; i < 240; ++i) {
      std::string dir = "d" + std::to_string(random() % 6);
      std::string name = "f" + std::to_string(i) + ".txt";
      std::string relative = dir + "/" + name;
      // Sizes repeat often, so that sizes and times alone would pair wrongly.
      std::string content = "file " + std::to_string(i) + " " +
                            std::string(random() % 5 * 100, static_cast<char>('a' + i % 26));
      std::int64_t time = kBase + static_cast<std::int64_t>(random() % 4) * 60;
      std::string moved_to;
      switch (random() % 6) {
        case 0:  // moved into a new folder
          moved_to = "new" + std::to_string(random() % 3) + "/" + name;
          break;
        case 1:  // renamed in place
          moved_to = dir + "/renamed-" + name;
          break;
        case 2:  // both
          moved_to = "new" + std::to_string(random() % 3) + "/deep/r-" + name;
          break;
        default:
          Both(relative, content, time);
          continue;
      }
      Put(Work(moved_to), content, time);
      Put(Stick(relative), content, time);
      plan.moved[moved_to] = relative;
      if (!look_alikes || random() % 3 != 0) continue;
      // Same size and time, other bytes: only the content tells it apart,
      // and the real partner still wins.
      std::string other = content;
      other[0] = 'F';
      Put(Stick("alike/" + std::to_string(i) + ".txt"), other, time);
    }
    if (look_alikes) {
      // A new sender file whose only candidate is a look-alike.
      Put(Work("lonely/new.txt"), std::string(300, 'x'), kBase + 7);
      Put(Stick("lonely-old.txt"), std::string(300, 'y'), kBase + 7);
      plan.from_sender.insert("lonely/new.txt");
      // Two new sender files of one content, one recipient file of it:
      // which one moved cannot be told, so neither is taken as moved.
      for (const char* twin : {"twins/a.txt", "twins/b.txt"})
        Put(Work(twin), std::string(500, 't'), kBase + 9);
      Put(Stick("twin-old.txt"), std::string(500, 't'), kBase + 9);
      plan.from_sender.insert("twins/a.txt");
      plan.from_sender.insert("twins/b.txt");
      // And the other way round: two recipient files, one sender file.
      Put(Work("pair/new.txt"), std::string(700, 'p'), kBase + 11);
      for (const char* old : {"pair-old-1.txt", "pair-old-2.txt"})
        Put(Stick(old), std::string(700, 'p'), kBase + 11);
      plan.from_sender.insert("pair/new.txt");
    }
    return plan;
  }

  static RunFeatures Moves(bool mirror, platform::CopyHooks* hooks = nullptr) {
    RunFeatures features;
    features.mirror = mirror;
    features.big_removals = true;
    features.moves = true;
    features.copy_hooks = hooks;
    return features;
  }

  /// A quiet run that says OK to the mirror's question.
  SyncOutcome Run(Execution execution, const RunFeatures& features) {
    ops_.answers.assign(4, kAnswerOk);
    return Sync(SyncMode::kDateTime, execution, features);
  }

  unsigned Count(RunAction action) const { return ops_.tally().count(action); }
};

TEST_F(MovesRunTest, RandomTreesEndAsWithoutMovesAndReadNoMovedByteOfTheSender) {
  struct Case {
    bool mirror;
    bool look_alikes;
  };
  for (const Case& c :
       {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
    SCOPED_TRACE(std::string(c.mirror ? "mirror" : "datetime") +
                 (c.look_alikes ? ", look-alikes" : ""));
    fs::remove_all(Work());
    fs::remove_all(Stick());
    fs::create_directories(Work());
    fs::create_directories(Stick());
    Plan plan = MakeTrees(c.mirror ? 20270104 : 20270105, c.look_alikes);
    ASSERT_GT(plan.moved.size(), 40u);
    std::map<std::string, FileState> sender = Files(Work());
    std::map<std::string, FileState> before = Files(Stick());
    SourceReads reads;
    ASSERT_EQ(SyncOutcome::kFinished, Run(Execution::kReal, Moves(c.mirror, &reads)));
    std::map<std::string, FileState> after = Files(Stick());
    if (c.mirror) {
      // Equal to the sender, modes and times and bytes.
      EXPECT_EQ(sender, after);
    } else {
      // Every old name stays as it was; every sender file is there besides.
      for (const auto& [relative, state] : before) EXPECT_EQ(state, after[relative]) << relative;
      for (const auto& [relative, state] : sender) EXPECT_EQ(state, after[relative]) << relative;
      EXPECT_EQ(before.size() + plan.moved.size() + plan.from_sender.size(), after.size());
    }
    // No byte of a moved file came from the sender; what could not be told
    // apart did.
    std::set<std::string> copied = reads.copied();
    for (const auto& [to, from] : plan.moved) {
      EXPECT_EQ(0u, copied.count(Work(to))) << to;
      EXPECT_EQ(c.mirror ? 0u : 1u, copied.count(Stick(from))) << from;
    }
    for (const std::string& to : plan.from_sender) EXPECT_EQ(1u, copied.count(Work(to))) << to;
    EXPECT_EQ(plan.from_sender.size(), copied.size() - (c.mirror ? 0 : plan.moved.size()));
    EXPECT_EQ(c.mirror ? plan.moved.size() : 0u, Count(RunAction::kMove));
    EXPECT_EQ(c.mirror ? 0u : plan.moved.size(), Count(RunAction::kRecipientCopy));
    EXPECT_EQ(plan.from_sender.size(), Count(RunAction::kCreate));
    for (const auto& [to, from] : plan.moved) {
      std::string word = c.mirror ? "move " : "copy ";
      std::vector<std::string> lines = EventLines();
      EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), word + from + " → " + to)) << to;
    }
    // A second run finds nothing to do.
    ASSERT_EQ(SyncOutcome::kFinished, Run(Execution::kReal, Moves(c.mirror)));
    EXPECT_EQ(0u, ops_.tally().copied() + Count(RunAction::kMove) + Count(RunAction::kDelete));
  }
}

TEST_F(MovesRunTest, WithoutTheFeatureAMovedFileIsCopiedAsBefore) {
  Plan plan = MakeTrees(7, false);
  SourceReads reads;
  RunFeatures features = Moves(true, &reads);
  features.moves = false;
  ASSERT_EQ(SyncOutcome::kFinished, Run(Execution::kReal, features));
  EXPECT_EQ(Files(Work()), Files(Stick()));
  EXPECT_EQ(0u, Count(RunAction::kMove));
  EXPECT_EQ(plan.moved.size(), Count(RunAction::kCreate));
  EXPECT_EQ(plan.moved.size(), Count(RunAction::kDelete));
  EXPECT_EQ(plan.moved.size(), reads.copied().size());
}

TEST_F(MovesRunTest, ThePreviewTellsWhatTheRunDoes) {
  for (bool mirror : {true, false}) {
    SCOPED_TRACE(mirror ? "mirror" : "datetime");
    fs::remove_all(Work());
    fs::remove_all(Stick());
    fs::create_directories(Work());
    fs::create_directories(Stick());
    MakeTrees(99, true);
    std::map<std::string, FileState> before = Files(Stick());
    ASSERT_EQ(SyncOutcome::kFinished, Run(Execution::kDryRun, Moves(mirror)));
    EXPECT_EQ(before, Files(Stick()));
    std::vector<std::string> preview = EventLines();
    std::string preview_line = PreviewLine(ops_.tally());
    ASSERT_EQ(SyncOutcome::kFinished, Run(Execution::kReal, Moves(mirror)));
    std::vector<std::string> run = EventLines();
    std::sort(preview.begin(), preview.end());
    std::sort(run.begin(), run.end());
    EXPECT_EQ(preview, run);
    EXPECT_NE(std::string::npos,
              preview_line.find(mirror ? " to move" : " to copy from the recipient"))
        << preview_line;
  }
}

TEST_F(MovesRunTest, PromptsAndSummaryNameBothPathsInBothLanguages) {
  struct Case {
    bool english;
    bool mirror;
    const char* prompt;
    const char* summary;
  };
  const Case cases[] = {
      {true, true, "Work/new/a.txt\n(moved from Stick/old/a.txt)", "1 moved"},
      {false, true, "Work/new/a.txt\n(verschoben von Stick/old/a.txt)", "1 verschoben"},
      {true, false, "Work/new/a.txt\n(copied from the recipient: Stick/old/a.txt)",
       "1 copied from the recipient"},
      {false, false, "Work/new/a.txt\n(Kopie vom Empfänger: Stick/old/a.txt)",
       "1 vom Empfänger kopiert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    fs::remove_all(Work());
    fs::remove_all(Stick());
    Both("same.txt", "same", kBase);
    Put(Work("new/a.txt"), "moved bytes", kBase + 4);
    Put(Stick("old/a.txt"), "moved bytes", kBase + 4);
    ops_.checked[kQuietBox] = false;
    ops_.answers.assign(8, kAnswerOk);
    UseEnglish = c.english;
    SyncOutcome outcome = Sync(SyncMode::kDateTime, Execution::kReal, Moves(c.mirror));
    std::vector<std::string> texts = ops_.Texts();
    std::string summary = SummaryLine(ops_.tally(), 0.1);
    UseEnglish = true;
    ASSERT_EQ(SyncOutcome::kFinished, outcome);
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), std::string(c.prompt)));
    EXPECT_NE(std::string::npos, summary.find(c.summary)) << summary;
    EXPECT_EQ("moved bytes", ReadFile(Stick("new/a.txt")));
    EXPECT_EQ(!c.mirror, fs::exists(Stick("old/a.txt")));
  }
}

TEST_F(MovesRunTest, AStopLeavesEveryTargetOldOrNew) {
  for (int stop_after : {3, 40, 120}) {
    SCOPED_TRACE(stop_after);
    fs::remove_all(Work());
    fs::remove_all(Stick());
    fs::create_directories(Work());
    fs::create_directories(Stick());
    MakeTrees(static_cast<std::uint32_t>(stop_after), true);
    std::map<std::string, FileState> sender = Files(Work());
    std::map<std::string, FileState> before = Files(Stick());
    ops_.checked[kQuietBox] = false;
    ops_.answers.assign(1000, kAnswerOk);
    ops_.stop_after_prompts = stop_after;
    Sync(SyncMode::kDateTime, Execution::kReal, Moves(true));
    ops_.stop_after_prompts = -1;
    std::map<std::string, FileState> after = Files(Stick());
    std::multiset<std::string> old_contents;
    for (const auto& [relative, state] : before) old_contents.insert(state.content);
    for (const auto& [relative, state] : after) {
      EXPECT_EQ(std::string::npos, relative.find(".velmar-")) << relative;
      bool old = before.count(relative) && before[relative] == state;
      bool made = sender.count(relative) && sender[relative] == state;
      EXPECT_TRUE(old || made) << relative;
    }
    // Nothing of the recipient was lost: a stopped mirror removes nothing.
    for (const auto& [relative, state] : before) {
      bool somewhere = std::any_of(after.begin(), after.end(),
                                   [&](const auto& file) { return file.second == state; });
      EXPECT_TRUE(somewhere) << relative;
    }
  }
}

}  // namespace
