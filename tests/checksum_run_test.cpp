// sync --checksum in whole runs: a pair whose dates agree but whose bytes
// differ is copied, and only with the option.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sync_world.h"

namespace {

constexpr std::int64_t kTime = 1600000000;

class ChecksumRunTest : public ::testing::Test, public SyncWorld {
 protected:
  void SetUp() override {
    for (const char* name : {"same.txt", "sub/lost.txt"}) {
      for (const std::string& path : {Work(name), Stick(name)}) {
        WriteFile(path, std::string("bytes of ") + name);
        SetMtime(path, kTime);
      }
    }
    // A stick that lost data: same size, same time, one byte gone bad.
    WriteFile(Stick("sub/lost.txt"), "bytes of sub/lost.tx?");
    SetMtime(Stick("sub/lost.txt"), kTime);
  }
};

TEST_F(ChecksumRunTest, DifferingBytesAreCopiedOnlyWhenAsked) {
  for (SyncMode mode : {SyncMode::kDateTime, SyncMode::kFileSize}) {
    EXPECT_EQ(SyncOutcome::kFinished, Sync(mode));
    EXPECT_EQ("bytes of sub/lost.tx?", ReadFile(Stick("sub/lost.txt")));

    RunFeatures checksum;
    checksum.checksum = true;
    EXPECT_EQ(SyncOutcome::kFinished, Sync(mode, Execution::kDryRun, checksum));
    std::vector<std::string> preview;
    for (const std::string& line : EventLines())
      if (line.rfind("overwrite ", 0) == 0) preview.push_back(line);
    EXPECT_EQ(std::vector<std::string>{"overwrite sub/lost.txt"}, preview);
    EXPECT_EQ("bytes of sub/lost.tx?", ReadFile(Stick("sub/lost.txt")));

    EXPECT_EQ(SyncOutcome::kFinished, Sync(mode, Execution::kReal, checksum));
    EXPECT_EQ("bytes of sub/lost.txt", ReadFile(Stick("sub/lost.txt")));
    WriteFile(Stick("sub/lost.txt"), "bytes of sub/lost.tx?");
    SetMtime(Stick("sub/lost.txt"), kTime);
  }
}

}  // namespace
