/*
 * Runs platform::HeldDirectory against a real temporary tree and checks that work through held
 * descriptors stays below the root and stops at symbolic links. The fixture builds the tree and
 * opens the root, and both of its tests reach further directories from there. Error texts are
 * compared whole, so their wording and the path they name are part of what is held. The table of
 * staging names at the end needs no files.
 */
#include "platform/held_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/staging.h"
#include "tests/support/temp_dir.h"

namespace {

class HeldDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_.Join("root/sub/file"), "data");
    WriteFile(dir_.Join("outside/secret"), "secret");
    // Both link targets exist, so a refusal comes from the link itself and not from a missing
    // target.
    ASSERT_EQ(0, symlink(dir_.Join("outside").c_str(), dir_.Join("root/link").c_str()));
    ASSERT_EQ(
        0, symlink(dir_.Join("outside/secret").c_str(), dir_.Join("root/sub/file-link").c_str()));
    std::string err;
    ASSERT_TRUE(platform::HeldDirectory::OpenRoot(dir_.Join("root"), &root_, &err)) << err;
  }
  // Declared before root_, so it is destroyed after it and the tree outlives the held root.
  ScopedTempDir dir_;
  platform::HeldDirectory root_;
};

}  // namespace

TEST_F(HeldDirectoryTest, ReachesDirectoriesAndRefusesLinksAndFilesWithTheirPath) {
  // The message names the component where the walk stopped: "link/x" fails at root/link and never
  // gets to x, and "sub/../link" fails at "..", although that would lead back to the root. An
  // empty path reaches the held directory itself.
  struct Case {
    const char* relative;
    bool reached;
    std::string err;
  } cases[] = {
      {"sub", true, ""},
      {"", true, ""},
      {"link", false, dir_.Join("root/link") + ": a link or a file where a directory should be"},
      {"link/x", false, dir_.Join("root/link") + ": a link or a file where a directory should be"},
      {"sub/file", false,
       dir_.Join("root/sub/file") + ": a link or a file where a directory should be"},
      {"sub/../link", false, dir_.Join("root/sub/..") + ": leads out of " + dir_.Join("root")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    platform::HeldDirectory below;
    std::string err;
    EXPECT_EQ(c.reached, root_.OpenBelow(c.relative, false, &below, &err));
    EXPECT_EQ(c.err, err);
  }
}

TEST_F(HeldDirectoryTest, WalksATreeThroughDescriptorsOnly) {
  std::string err;
  platform::HeldDirectory sub;
  ASSERT_TRUE(root_.OpenChild("sub", &sub, &err)) << err;
  std::vector<platform::HeldEntry> entries;
  ASSERT_TRUE(root_.List(&entries, &err)) << err;
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"link", "sub"}), names);

  platform::Descriptor file;
  platform::EntryStatus status;
  EXPECT_TRUE(sub.OpenFile("file", &file, &status, &err)) << err;
  EXPECT_EQ(4u, status.size);
  EXPECT_FALSE(sub.OpenFile("file-link", &file, &status, &err));
  EXPECT_EQ(dir_.Join("root/sub/file-link") + ": a link where a file should be", err);

  ASSERT_TRUE(sub.MakeDirectory("made", 0700, &err)) << err;
  platform::HeldDirectory made;
  ASSERT_TRUE(sub.OpenChild("made", &made, &err)) << err;
  // 0750 differs from the 0700 given at creation, so the stat below shows that this call took
  // effect.
  ASSERT_TRUE(made.SetMode(0750, &err)) << err;
  ASSERT_TRUE(made.SetTimes({1000, 0}, {2000, 5}, &err)) << err;
  struct stat st {};
  ASSERT_EQ(0, stat(dir_.Join("root/sub/made").c_str(), &st));
  EXPECT_EQ(0750u, st.st_mode & 07777);
  EXPECT_EQ(2000, st.st_mtim.tv_sec);
  EXPECT_TRUE(sub.RemoveDirectory("made", &err)) << err;
  // Removes the link and not what it points to, which is why outside/secret must still exist.
  EXPECT_TRUE(sub.RemoveFile("file-link", &err)) << err;
  EXPECT_TRUE(Exists(dir_.Join("outside/secret")));

  // Swapped for a link once held: what is held stays the directory it was.
  ASSERT_EQ(0, rename(dir_.Join("root/sub").c_str(), dir_.Join("root/moved").c_str()));
  ASSERT_EQ(0, symlink(dir_.Join("outside").c_str(), dir_.Join("root/sub").c_str()));
  // The name root/sub now leads to outside, while `sub` still holds the directory renamed to
  // root/moved; the mode must change there.
  ASSERT_TRUE(sub.SetMode(0700, &err)) << err;
  ASSERT_EQ(0, stat(dir_.Join("outside").c_str(), &st));
  EXPECT_NE(0700u, st.st_mode & 07777);
  EXPECT_FALSE(root_.OpenChild("sub", &sub, &err));
}

// A staging name is ".velmar-", exactly 16 lowercase hex digits and ".tmp", with nothing before or
// after; 15 or 17 digits, an "F" or a "g" already rule it out.
TEST(StagingName, OnlyTheExactPattern) {
  struct Case {
    const char* name;
    bool staging;
  } cases[] = {
      {".velmar-0123456789abcdef.tmp", true},   {".velmar-0123456789abcdeF.tmp", false},
      {".velmar-0123456789abcde.tmp", false},   {".velmar-0123456789abcdef0.tmp", false},
      {".velmar-0123456789abcdef.tmp~", false}, {"velmar-0123456789abcdef.tmp", false},
      {".velmar-0123456789abcdeg.tmp", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.staging, platform::IsStagingName(c.name)) << c.name;
}
