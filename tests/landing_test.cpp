// The landing of copies where nothing was at staging: whatever came to the
// target's name since is judged as a target there from the start would be.

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/copier.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Appeared {
  const char* what;
  const char* name;
  /// What comes to the name between staging and landing; "" nothing.
  const char* content;
  bool directory;
  bool read_only;
  /// The target after the landing, and why it failed, if it did.
  const char* after;
  const char* failure;
};

}  // namespace

TEST(Landing, WhatCameToANameSinceStagingIsJudgedAsEver) {
  const Appeared cases[] = {
      {"nothing came", "new", "", false, false, "sender", ""},
      {"a writable file came", "file", "theirs", false, false, "sender", ""},
      {"a read-only file came", "locked", "theirs", false, true, "theirs",
       ": read-only (its owner may not write it)"},
      {"a directory came", "dir", "", true, false, "", ": is a directory"},
  };
  // One by one and side by side, and more copies to new names than the
  // landing's guess takes to turn.
  for (std::size_t workers : {1, 4}) {
    SCOPED_TRACE(workers);
    ScopedTempDir dir;
    std::string root = dir.Join("tree");
    WriteFile(dir.Join("sender"), "sender");
    fs::create_directories(root);
    std::vector<std::string> failures;
    platform::FileCopier copier(
        [&](std::size_t, const std::string&, const std::string& err) { failures.push_back(err); },
        workers);
    std::string err;
    std::size_t tag = 0;
    for (int round = 0; round < 3; ++round) {
      for (const Appeared& c : cases) {
        std::string name = c.name + std::to_string(round);
        ASSERT_TRUE(copier.StageBelow(dir.Join("sender"), root, name, tag++, &err)) << err;
      }
    }
    for (int round = 0; round < 3; ++round) {
      for (const Appeared& c : cases) {
        std::string target = root + "/" + c.name + std::to_string(round);
        if (c.directory) fs::create_directory(target);
        if (*c.content) WriteFile(target, c.content);
        if (c.read_only) ASSERT_EQ(0, chmod(target.c_str(), 0444));
      }
    }
    copier.Finish();
    std::set<std::string> expected_failures;
    for (int round = 0; round < 3; ++round) {
      for (const Appeared& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = c.name + std::to_string(round);
        std::string target = root + "/" + name;
        if (c.directory) {
          EXPECT_TRUE(fs::is_directory(target));
          EXPECT_TRUE(fs::is_empty(target));
        } else {
          EXPECT_EQ(c.after, ReadFile(target));
        }
        if (*c.failure) expected_failures.insert(target + c.failure);
      }
    }
    EXPECT_EQ(expected_failures, std::set<std::string>(failures.begin(), failures.end()));
    for (const auto& entry : fs::directory_iterator(root))
      EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".velmar-"))
          << entry.path() << ": a staged copy left behind";
  }
}
