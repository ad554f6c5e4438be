// The versions folder on real trees: the setting file, a file and a
// directory kept under the run's folder, the oldest runs pruned, and the
// folders a run must refuse.

#include "engine/kept_versions.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/texts.h"
#include "tests/support/temp_dir.h"

namespace {

// Exercises the versions folder on real temporary trees, from reading its settings to dropping old
// runs. TurnVersionsOn gives a tree its .velmar-versions folder; Open then ties a KeptVersions
// object to one run, Keep moves paths out of the tree into that run's folder, and Prune removes
// the oldest runs beyond the setting. ListKeptVersions reads the outcome back from disk. Run times
// are passed in as fixed seconds, so the tests can name the folders they expect and put several
// runs into one second without waiting.
constexpr std::int64_t kRunTime = 1798293785;  // 2026-12-26 14:03:05 UTC

TEST(KeptVersions, SettingsText) {
  struct Case {
    const char* text;
    // Compared only when the text is taken; the refused rows hold 0 as a filler.
    unsigned keep;
    bool mirror;
    const char* refusal;  ///< empty when the text is taken
  };
  // A refusal counts lines over the whole text, comments and empty lines included: a comment, an
  // empty line and then a bare keep give settings:3. Spaces around name and value and a carriage
  // return are dropped, and a name the text does not set keeps its default. A line without an
  // equals sign is passed over unless its name is a known one.
  const Case cases[] = {
      {"", kDefaultKeptRuns, false, ""},
      {"keep=3\n", 3, false, ""},
      {"# comment\n keep = 25 \r\nmirror=yes\n", 25, true, ""},
      {"mirror=on\nkeep=999999\n", 999999, true, ""},
      {"nonsense\nother=1\n", kDefaultKeptRuns, false, ""},  // other names are passed over
      {"keep=0\nmirror=no\n", 0, false,
       "settings:1: keep=0: allowed is keep=N with N from 1 to 999999"},
      {"mirror=no\nkeep=-1\n", 0, false,
       "settings:2: keep=-1: allowed is keep=N with N from 1 to 999999"},
      {"keep=99999999999\n", 0, false,
       "settings:1: keep=99999999999: allowed is keep=N with N from 1 to 999999"},
      {"keep=garbage\n", 0, false,
       "settings:1: keep=garbage: allowed is keep=N with N from 1 to 999999"},
      {"keep=+5\n", 0, false, "settings:1: keep=+5: allowed is keep=N with N from 1 to 999999"},
      {"# a\n\nkeep\n", 0, false, "settings:3: keep: allowed is keep=N with N from 1 to 999999"},
      {"mirror=maybe\n", 0, false, "settings:1: mirror=maybe: allowed is mirror=yes or mirror=no"},
  };
  // The language is a global that other tests may change, and the refusals above are compared word
  // for word in English.
  UseEnglish = true;
  for (const Case& c : cases) {
    VersionsSettings settings;
    std::string err;
    bool taken = ParseVersionsSettings(c.text, &settings, &err);
    EXPECT_EQ(c.refusal, err) << c.text;
    EXPECT_EQ(err.empty(), taken) << c.text;
    if (!taken) continue;
    EXPECT_EQ(c.keep, settings.keep_runs) << c.text;
    EXPECT_EQ(c.mirror, settings.mirror) << c.text;
  }
  // What VersionsSettingsText writes must be readable by the parser; mirror is true here because
  // false is also what an empty text gives.
  VersionsSettings written{7, true};
  VersionsSettings read;
  std::string err;
  ASSERT_TRUE(ParseVersionsSettings(VersionsSettingsText(written), &read, &err)) << err;
  EXPECT_EQ(7u, read.keep_runs);
  EXPECT_TRUE(read.mirror);
}

TEST(KeptVersions, RunFolderNames) {
  EXPECT_EQ("2026-12-26 14-03-05", RunFolderName(kRunTime, 0));
  // The last argument is the offset from UTC in seconds: 3600 turns 14-03-05 into 15-03-05.
  EXPECT_EQ("2026-12-26 15-03-05", RunFolderName(kRunTime, 3600));
  EXPECT_TRUE(IsRunFolderName("2026-12-26 14-03-05"));
  EXPECT_TRUE(IsRunFolderName("2026-12-26 14-03-05-2"));
  EXPECT_FALSE(IsRunFolderName("2026-12-26 14-03-0"));
  EXPECT_FALSE(IsRunFolderName("2026-12-26 14-03-05-"));
  EXPECT_FALSE(IsRunFolderName("settings"));
  // Nine digits after the dash are still a run's number; the ten digits further down are not.
  EXPECT_TRUE(IsRunFolderName("2026-12-26 14-03-05-999999999"));
  // A number no run makes is no run's folder: left alone, never parsed.
  EXPECT_FALSE(IsRunFolderName("2026-12-26 14-03-05-12345678901234567890123"));
  EXPECT_FALSE(IsRunFolderName("2026-12-26 14-03-05-1234567890"));
}

TEST(KeptVersions, OffWithoutFolder) {
  ScopedTempDir dir;
  KeptVersions versions;
  std::string err;
  // Without a .velmar-versions folder the state is kOff, which is distinct from a refusal.
  EXPECT_EQ(VersionsState::kOff, versions.Open(dir.path(), kRunTime, 0, &err));
  EXPECT_FALSE(versions.on());
}

TEST(KeptVersions, KeptFileAndDirectoryUnderTheRunsFolder) {
  ScopedTempDir dir;
  std::string err;
  ASSERT_TRUE(TurnVersionsOn(dir.path(), false, &err)) << err;
  WriteFile(dir.Join("docs/plan.txt"), "old plan");
  WriteFile(dir.Join("gone/a"), "a");
  WriteFile(dir.Join("gone/deeper/b"), "b");
  KeptVersions versions;
  ASSERT_EQ(VersionsState::kOn, versions.Open(dir.path(), kRunTime, 0, &err)) << err;
  ASSERT_TRUE(versions.Keep("docs/plan.txt", &err)) << err;
  ASSERT_TRUE(versions.Keep("gone", &err)) << err;
  // Counts what was handed to Keep, not files: the directory gone is one, although it brings two
  // files along.
  EXPECT_EQ(2u, versions.kept());
  std::string run = dir.Join(".velmar-versions/2026-12-26 14-03-05");
  EXPECT_EQ(run, versions.run_folder());
  EXPECT_EQ("old plan", ReadFile(run + "/docs/plan.txt"));
  EXPECT_EQ("b", ReadFile(run + "/gone/deeper/b"));
  // Keeping is a move, so neither the file nor the directory may remain at its old place.
  EXPECT_FALSE(Exists(dir.Join("docs/plan.txt")));
  EXPECT_FALSE(Exists(dir.Join("gone")));

  std::vector<KeptRun> runs;
  ASSERT_TRUE(ListKeptVersions(dir.path(), &runs, &err)) << err;
  ASSERT_EQ(1u, runs.size());
  EXPECT_EQ("2026-12-26 14-03-05", runs[0].name);
  // Paths are relative to the run's folder, and a kept directory appears only through the files in
  // it.
  EXPECT_EQ((std::vector<std::string>{"docs/plan.txt", "gone/a", "gone/deeper/b"}), runs[0].files);
}

// Two runs within one second keep into two folders; the second never meets
// the first one's files.
TEST(KeptVersions, SecondRunInOneSecond) {
  ScopedTempDir dir;
  std::string err;
  ASSERT_TRUE(TurnVersionsOn(dir.path(), false, &err)) << err;
  for (const char* content : {"first", "second"}) {
    // The first round's Keep moved f away, so each round has to write it anew.
    WriteFile(dir.Join("f"), content);
    KeptVersions versions;
    ASSERT_EQ(VersionsState::kOn, versions.Open(dir.path(), kRunTime, 0, &err)) << err;
    ASSERT_TRUE(versions.Keep("f", &err)) << err;
  }
  EXPECT_EQ("first", ReadFile(dir.Join(".velmar-versions/2026-12-26 14-03-05/f")));
  EXPECT_EQ("second", ReadFile(dir.Join(".velmar-versions/2026-12-26 14-03-05-2/f")));
}

// Twelve runs in one second: the tenth comes after the second, and pruning
// keeps the newest.
TEST(KeptVersions, ManyRunsInOneSecondPruneInTheirOrder) {
  ScopedTempDir dir;
  std::string err;
  ASSERT_TRUE(TurnVersionsOn(dir.path(), false, &err)) << err;
  // The runs are named without a number first, then -2 up to -12. Run 11 already prunes the
  // unnumbered folder, yet run 12 must become -12: taking the freed name would make the newest run
  // look like the oldest.
  for (int run = 1; run <= 12; ++run) {
    WriteFile(dir.Join("f"), "run " + std::to_string(run));
    KeptVersions versions;
    ASSERT_EQ(VersionsState::kOn, versions.Open(dir.path(), kRunTime, 0, &err)) << err;
    ASSERT_TRUE(versions.Keep("f", &err)) << err;
    unsigned removed = 0;
    ASSERT_TRUE(versions.Prune(&removed, &err)) << err;
  }
  std::vector<KeptRun> runs;
  ASSERT_TRUE(ListKeptVersions(dir.path(), &runs, &err)) << err;
  ASSERT_EQ(10u, runs.size());
  // Twelve runs less the ten kept leave -3 to -12. Sorted as text, -10 would come before -2 and
  // the wrong folders would go.
  EXPECT_EQ("2026-12-26 14-03-05-3", runs.front().name);
  EXPECT_EQ("2026-12-26 14-03-05-12", runs.back().name);
  EXPECT_EQ("run 12", ReadFile(dir.Join(".velmar-versions/2026-12-26 14-03-05-12/f")));
}

TEST(KeptVersions, PruneKeepsTheNewestRuns) {
  ScopedTempDir dir;
  std::string err;
  ASSERT_TRUE(TurnVersionsOn(dir.path(), false, &err)) << err;
  // Replaces the settings before the first Open, so each run below works with a limit of four.
  WriteFile(dir.Join(".velmar-versions/settings"), "keep=4\n");
  for (int run = 0; run < 12; ++run) {
    WriteFile(dir.Join("sub/f"), "version " + std::to_string(run));
    KeptVersions versions;
    ASSERT_EQ(VersionsState::kOn, versions.Open(dir.path(), kRunTime + run * 60, 0, &err)) << err;
    ASSERT_TRUE(versions.Keep("sub/f", &err)) << err;
    unsigned removed = 0;
    ASSERT_TRUE(versions.Prune(&removed, &err)) << err;
    // The current run counts towards the four: runs 0 to 3 fill the limit, and from run 4 on each
    // new one pushes out exactly one.
    EXPECT_EQ(run >= 4 ? 1u : 0u, removed);
  }
  std::vector<KeptRun> runs;
  ASSERT_TRUE(ListKeptVersions(dir.path(), &runs, &err)) << err;
  ASSERT_EQ(4u, runs.size());
  // Runs 8 to 11 remain. Run 8 started 8 * 60 seconds after 14-03-05, hence 14-11-05.
  EXPECT_EQ("2026-12-26 14-11-05", runs[0].name);
  EXPECT_EQ("version 8", ReadFile(dir.Join(".velmar-versions/2026-12-26 14-11-05/sub/f")));
  EXPECT_EQ("2026-12-26 14-14-05", runs[3].name);
  // The setting file is no run and stays.
  EXPECT_TRUE(Exists(dir.Join(".velmar-versions/settings")));
}

TEST(KeptVersions, LinkInPlaceOfTheFolderIsRefused) {
  ScopedTempDir dir;
  // The link's target lies beside the root on the same file system, so the link itself is the only
  // ground for refusing.
  ASSERT_EQ(0, mkdir(dir.Join("elsewhere").c_str(), 0700));
  ASSERT_EQ(0, mkdir(dir.Join("root").c_str(), 0700));
  ASSERT_EQ(0, symlink(dir.Join("elsewhere").c_str(), dir.Join("root/.velmar-versions").c_str()));
  KeptVersions versions;
  std::string err;
  EXPECT_EQ(VersionsState::kRefused, versions.Open(dir.Join("root"), kRunTime, 0, &err));
  EXPECT_FALSE(err.empty());
}

TEST(KeptVersions, FolderOnAnotherFileSystemIsRefused) {
  ScopedTempDir dir;
  std::string folder = dir.Join(".velmar-versions");
  // Made with the same mode as the mount below, so that only the file system differs.
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
    std::printf("cannot mount a tmpfs (needs root): the other file system is not tried\n");
    GTEST_SKIP();
  }
  KeptVersions versions;
  std::string err;
  VersionsState state = versions.Open(dir.path(), kRunTime, 0, &err);
  // Unmounted before the checks, with the state already saved, because the temporary directory
  // cannot be removed while something is mounted in it.
  umount2(folder.c_str(), MNT_DETACH);  // the run may still hold the folder open
  EXPECT_EQ(VersionsState::kRefused, state);
  EXPECT_EQ(folder + " lies on another file system than " + dir.path(), err);
}

}  // namespace
