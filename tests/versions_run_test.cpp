// Kept versions in whole runs: a replaced and a removed file found under the
// run's folder with their old bytes, the keep-count honoured over twelve
// runs, a folder on another file system refused, the folder never touched.

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/kept_versions.h"
#include "tests/support/sync_world.h"

namespace {

constexpr std::int64_t kOld = 1600000000;

class VersionsRunTest : public ::testing::Test, public SyncWorld {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(TurnVersionsOn(Stick(), false, &err)) << err;
  }

  void Put(const std::string& path, const std::string& content, std::int64_t time) {
    WriteFile(path, content);
    SetMtime(path, time);
  }

  std::vector<KeptRun> Kept() {
    std::vector<KeptRun> runs;
    std::string err;
    EXPECT_TRUE(ListKeptVersions(Stick(), &runs, &err)) << err;
    return runs;
  }
};

TEST_F(VersionsRunTest, ReplacedAndRemovedFilesKeepTheirBytes) {
  Put(Work("docs/plan.txt"), "new plan", kOld + 60);
  Put(Stick("docs/plan.txt"), "old plan", kOld);
  Put(Work("same.txt"), "same", kOld);
  Put(Stick("same.txt"), "same", kOld);
  Put(Stick("gone.txt"), "only here", kOld);
  RunFeatures mirror;
  mirror.mirror = true;
  mirror.big_removals = true;
  // The preview shows each file the run keeps, and keeps nothing.
  EXPECT_EQ(SyncOutcome::kFinished, Sync(SyncMode::kDateTime, Execution::kDryRun, mirror));
  std::vector<std::string> preview = EventLines();
  EXPECT_TRUE(Kept().empty());
  ops_.answers = {kAnswerOk};
  EXPECT_EQ(SyncOutcome::kFinished, Sync(SyncMode::kDateTime, Execution::kReal, mirror));
  EXPECT_EQ(preview, EventLines());
  // The old file goes into the versions before the copy lands over it.
  EXPECT_EQ((std::vector<std::string>{"version docs/plan.txt", "overwrite docs/plan.txt",
                                      "delete gone.txt", "version gone.txt"}),
            [&] {
              std::vector<std::string> changes;
              for (const std::string& line : EventLines())
                if (line.rfind("keep ", 0) != 0) changes.push_back(line);
              return changes;
            }());
  EXPECT_EQ("new plan", ReadFile(Stick("docs/plan.txt")));
  EXPECT_FALSE(Exists(Stick("gone.txt")));
  std::vector<KeptRun> runs = Kept();
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ((std::vector<std::string>{"docs/plan.txt", "gone.txt"}), runs[0].files);
  std::string folder = Stick(std::string(kVersionsFolderName) + "/" + runs[0].name);
  EXPECT_EQ("old plan", ReadFile(folder + "/docs/plan.txt"));
  EXPECT_EQ("only here", ReadFile(folder + "/gone.txt"));
  // The closing message says how many were kept, and where.
  bool told = false;
  for (const PromptRecord& prompt : ops_.prompts)
    told = told || prompt.text.find(KeptVersionsText(2, folder)) != std::string::npos;
  EXPECT_TRUE(told);
}

TEST_F(VersionsRunTest, KeepCountOverTwelveRuns) {
  Put(Stick("other.txt"), "the recipient's own", kOld);
  for (int run = 1; run <= 12; ++run) {
    Put(Work("sub/f.txt"), "version " + std::to_string(run), kOld + run * 60);
    EXPECT_EQ(SyncOutcome::kFinished, Sync(SyncMode::kDateTime)) << run;
    EXPECT_EQ("version " + std::to_string(run), ReadFile(Stick("sub/f.txt")));
  }
  // The closing message of a run that kept a file says so.
  EXPECT_NE(std::string::npos, ops_.prompts.back().text.find("\n1 file(s) kept as versions in "))
      << ops_.prompts.back().text;
  // Run 1 replaced nothing; runs 2 to 12 kept the one before; the last ten stay.
  std::vector<KeptRun> runs = Kept();
  ASSERT_EQ(10u, runs.size());
  std::string last = Stick(std::string(kVersionsFolderName) + "/" + runs.back().name);
  EXPECT_EQ("version 11", ReadFile(last + "/sub/f.txt"));
  std::string first = Stick(std::string(kVersionsFolderName) + "/" + runs.front().name);
  EXPECT_EQ("version 2", ReadFile(first + "/sub/f.txt"));
}

TEST_F(VersionsRunTest, FolderIsNeverCopiedNorDeleted) {
  std::string err;
  ASSERT_TRUE(TurnVersionsOn(Work(), false, &err)) << err;
  Put(Work(std::string(kVersionsFolderName) + "/2026-01-01 00-00-00/x"), "sender's", kOld);
  Put(Work("a.txt"), "a", kOld + 60);
  Put(Stick("a.txt"), "old a", kOld);
  Put(Stick("b.txt"), "b", kOld);
  ops_.answers = {kAnswerOk};
  EXPECT_EQ(SyncOutcome::kFinished, SyncWithTools(SyncMode::kDeleteAndCopyAll));
  EXPECT_EQ("a", ReadFile(Stick("a.txt")));
  EXPECT_FALSE(Exists(Stick("b.txt")));
  // The recipient's folder stays, holds what the deletion would have removed,
  // and takes nothing of the sender's.
  std::vector<KeptRun> runs = Kept();
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), runs[0].files);
  EXPECT_FALSE(Exists(Stick(std::string(kVersionsFolderName) + "/2026-01-01 00-00-00")));
}

TEST_F(VersionsRunTest, FolderOnAnotherFileSystemRefusesTheRun) {
  std::string folder = Stick(kVersionsFolderName);
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
    std::printf("cannot mount a tmpfs (needs root): the other file system is not tried\n");
    GTEST_SKIP();
  }
  Put(Work("a.txt"), "new", kOld + 60);
  Put(Stick("a.txt"), "old", kOld);
  SyncOutcome outcome = Sync(SyncMode::kDateTime);
  umount2(folder.c_str(), MNT_DETACH);  // the run may still hold the folder open
  EXPECT_EQ(SyncOutcome::kStopped, outcome);
  EXPECT_EQ("old", ReadFile(Stick("a.txt")));
  ASSERT_EQ(1u, ops_.prompts.size());
  EXPECT_EQ("Cannot use the folder " + folder + " for kept versions! Nothing is synchronized.\n(" +
                folder + " lies on another file system than " + Stick() + ")",
            ops_.prompts[0].text);
}

// Stopped after the third copy's question: the removals never start, and
// every file the recipient held is as it was, replaced, or kept.
TEST_F(VersionsRunTest, StopMidwayLeavesEveryFileOldNewOrKept) {
  std::string err;
  ASSERT_TRUE(TurnVersionsOn(Stick(), true, &err)) << err;  // mirror=yes: DateTime mirrors
  std::map<std::string, std::string> old_bytes;
  for (int i = 0; i < 8; ++i) {
    std::string name = "f" + std::to_string(i);
    Put(Work(name), "new " + name, kOld + 60);
    Put(Stick(name), "old " + name, kOld);
    old_bytes[name] = "old " + name;
  }
  Put(Stick("extra"), "extra", kOld);
  old_bytes["extra"] = "extra";
  ops_.checked[kQuietBox] = false;
  ops_.answers = std::deque<int>(20, kAnswerOk);
  ops_.stop_after_prompts = 4;  // the counts, then three copies
  EXPECT_EQ(SyncOutcome::kInterrupted, Sync(SyncMode::kDateTime));

  std::vector<KeptRun> runs;
  ListKeptVersions(Stick(), &runs, &err);
  std::set<std::string> kept;
  for (const KeptRun& run : runs)
    for (const std::string& file : run.files) kept.insert(file);
  std::map<std::string, FileState> stick = Files(Stick());
  int olds = 0;
  int news = 0;
  for (const auto& [name, bytes] : old_bytes) {
    bool old_there = stick.count(name) && stick[name].content == bytes;
    bool new_there = stick.count(name) && stick[name].content == "new " + name;
    EXPECT_TRUE(old_there || (new_there && kept.count(name))) << name;
    olds += old_there ? 1 : 0;
    news += new_there ? 1 : 0;
  }
  // The stop came mid-way: some files were replaced, others not yet.
  EXPECT_EQ(3, news);
  EXPECT_EQ(6, olds);
  EXPECT_TRUE(Exists(Stick("extra")));
}

}  // namespace
