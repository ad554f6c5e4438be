// The removals of a mirror run on real trees: recipient-only files found by
// the catalogs, removed or kept as versions, emptied directories gone, a
// directory holding anything else left, the question and the refusal texts.

#include "engine/mirror_removals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/catalog.h"
#include "tests/support/scripted_operator.h"
#include "tests/support/temp_dir.h"

namespace {

// Each test gets its own pair of trees: a and d/b on both sides, and x, d/y and e/f/g in the
// recipient alone. These three lie at different depths, so a removal is tried at the root, in a
// directory that stays in use, and in one that empties.
class MirrorRemovalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseEnglish = true;
    for (const char* file : {"a", "d/b"}) {
      WriteFile(dir_.Join(std::string("sender/") + file), "s");
      WriteFile(dir_.Join(std::string("recipient/") + file), "s");
    }
    // Every extra file holds its own relative path as content, so a kept version can be matched to
    // the file it came from.
    for (const char* file : {"x", "d/y", "e/f/g"})
      WriteFile(dir_.Join(std::string("recipient/") + file), file);
  }

  // Catalogs both trees as they stand now and returns what only the recipient has. The .cat files
  // lie beside the trees, so they never become entries of them. The result is sorted because the
  // tests compare it with a fixed list.
  std::vector<std::string> Only() {
    for (const char* side : {"sender", "recipient"}) {
      std::string pattern = dir_.Join(side) + "/*";
      BuildCatalog(ops_, dir_.Join(std::string(side) + ".cat").c_str(), pattern.c_str());
    }
    LoadedCatalog sender;
    LoadedCatalog recipient;
    EXPECT_TRUE(sender.Load(dir_.Join("sender.cat"), dir_.Join("sender")));
    EXPECT_TRUE(recipient.Load(dir_.Join("recipient.cat"), dir_.Join("recipient")));
    std::vector<std::string> only = RecipientOnlyFiles(sender, recipient);
    std::sort(only.begin(), only.end());
    return only;
  }

  RemovalResult Remove(const std::vector<std::string>& only, KeptVersions* versions,
                       Execution execution = Execution::kReal) {
    return RemoveRecipientOnly(ops_, dir_.Join("recipient"), dir_.Join("sender"), only, versions,
                               execution);
  }

  ScopedTempDir dir_;
  ScriptedOperator ops_;
};

TEST_F(MirrorRemovalsTest, RemovesWhatTheSenderLacks) {
  std::vector<std::string> only = Only();
  ASSERT_EQ((std::vector<std::string>{"d/y", "e/f/g", "x"}), only);
  // A file the catalogs never saw keeps its directory.
  WriteFile(dir_.Join("recipient/e/unseen"), "u");
  // Only() hands the same operator to BuildCatalog, so the list is emptied here to count nothing
  // but what the removal reports.
  ops_.events.clear();
  RemovalResult result = Remove(only, nullptr);
  EXPECT_EQ(3u, result.removed);
  EXPECT_EQ(0u, result.failed);
  // e/f goes because g was its last entry, while e is held by the unseen file.
  for (const char* gone : {"x", "d/y", "e/f/g", "e/f"})
    EXPECT_FALSE(Exists(dir_.Join(std::string("recipient/") + gone))) << gone;
  for (const char* stays : {"a", "d/b", "e/unseen"})
    EXPECT_TRUE(Exists(dir_.Join(std::string("recipient/") + stays))) << stays;
  // One event per removed file; the emptied directory e/f adds none.
  ASSERT_EQ(3u, ops_.events.size());
  EXPECT_EQ(RunAction::kDelete, ops_.events[0].action);
  EXPECT_EQ("", ops_.events[0].reason);
}

TEST_F(MirrorRemovalsTest, KeptAsVersions) {
  std::string err;
  // Versions are switched on before the catalogs are built, and the removal count of three shows
  // that this adds nothing to the files to remove.
  ASSERT_TRUE(TurnVersionsOn(dir_.Join("recipient"), true, &err)) << err;
  std::vector<std::string> only = Only();
  KeptVersions versions;
  // 1798293785 seconds after 1970 is 2026-12-26 14:03:05 UTC, the moment that names the run's
  // directory below, with hyphens in place of the colons.
  ASSERT_EQ(VersionsState::kOn, versions.Open(dir_.Join("recipient"), 1798293785, 0, &err)) << err;
  ops_.events.clear();
  RemovalResult result = Remove(only, &versions);
  EXPECT_EQ(3u, result.removed);
  EXPECT_EQ(3u, result.kept);
  std::string run = dir_.Join("recipient/.velmar-versions/2026-12-26 14-03-05/");
  EXPECT_EQ("x", ReadFile(run + "x"));
  EXPECT_EQ("d/y", ReadFile(run + "d/y"));
  EXPECT_EQ("e/f/g", ReadFile(run + "e/f/g"));
  // Nothing unseen lies in e this time, so first e/f and then e itself end up empty and go.
  EXPECT_FALSE(Exists(dir_.Join("recipient/e")));
  EXPECT_EQ("kept as a version", ops_.events[0].reason);
}

TEST_F(MirrorRemovalsTest, DryRunAndStopRemoveNothing) {
  std::vector<std::string> only = Only();
  RemovalResult dry = Remove(only, nullptr, Execution::kDryRun);
  // A dry run counts what it would remove. The same list can then serve the stopped run, since all
  // three files are still there.
  EXPECT_EQ(3u, dry.removed);
  ops_.stop_after_prompts = 0;
  RemovalResult stopped = Remove(only, nullptr);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(0u, stopped.removed);
  for (const char* stays : {"x", "d/y", "e/f/g"})
    EXPECT_TRUE(Exists(dir_.Join(std::string("recipient/") + stays))) << stays;
}

TEST(MirrorRemovalTexts, QuestionAndRefusal) {
  UseEnglish = true;
  // At most five names are listed and dots stand for the rest, here f and g.
  EXPECT_EQ("7 files of the recipient are not in the sender. Remove them ?\na\nb\nc\nd\ne\n...",
            RemovalQuestion({"a", "b", "c", "d", "e", "f", "g"}));
  EXPECT_EQ("2 files of the recipient are not in the sender. Remove them ?\na\nb",
            RemovalQuestion({"a", "b"}));
  UseEnglish = false;
  EXPECT_EQ("1 Datei(en) des Empfängers sind nicht beim Absender. Entfernen ?\nz",
            RemovalQuestion({"z"}));
  // Exactly half is not yet big: 5 of 10 passes, 6 of 10 does not.
  EXPECT_FALSE(IsBigRemoval(5, 10));
  EXPECT_TRUE(IsBigRemoval(6, 10));
  UseEnglish = true;
  EXPECT_EQ(
      "6 of 10 files of the recipient are not in the sender: more than half would be "
      "removed!\nNothing is removed (velmar-cli sync --yes removes them).",
      BigRemovalRefusal(6, 10));
}

}  // namespace
