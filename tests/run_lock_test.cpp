// The run lock: one run at a time per catalog directory and recipient.

#include "platform/run_lock.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct RunLockTest : ::testing::Test {
  RunLockTest() {
    fs::create_directories(tmp_.Join("temp"));
    fs::create_directories(tmp_.Join("stick/sub/deeper"));
    fs::create_directories(tmp_.Join("other"));
  }
  ScopedTempDir tmp_;
};

TEST_F(RunLockTest, HeldForTheRecipientAndBelowItOnly) {
  platform::RunLock lock;
  std::string err;
  EXPECT_FALSE(platform::RunLockHeldFor(tmp_.Join("stick")));
  ASSERT_EQ(platform::LockResult::kTaken, lock.Take(tmp_.Join("temp"), tmp_.Join("stick"), &err))
      << err;
  EXPECT_TRUE(lock.held());
  EXPECT_TRUE(platform::RunLockHeldFor(tmp_.Join("stick")));
  EXPECT_TRUE(platform::RunLockHeldFor(tmp_.Join("stick/sub/deeper")));
  EXPECT_FALSE(platform::RunLockHeldFor(tmp_.Join("other")));
  EXPECT_FALSE(platform::RunLockHeldFor(tmp_.path()));
  // Nothing is written into the recipient.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(tmp_.Join("stick")), {}));
  lock.Release();
  EXPECT_FALSE(platform::RunLockHeldFor(tmp_.Join("stick/sub")));
}

TEST_F(RunLockTest, SecondTakerIsBusyOnEitherLock) {
  platform::RunLock first;
  ASSERT_EQ(platform::LockResult::kTaken,
            first.Take(tmp_.Join("temp"), tmp_.Join("stick"), nullptr));
  platform::RunLock second;
  EXPECT_EQ(platform::LockResult::kBusy,
            second.Take(tmp_.Join("temp"), tmp_.Join("other"), nullptr));
  EXPECT_EQ(platform::LockResult::kBusy,
            second.Take(tmp_.Join("other"), tmp_.Join("stick"), nullptr));
  EXPECT_FALSE(second.held());
  // A busy recipient gives the catalog directory's lock back.
  platform::RunLock third;
  EXPECT_EQ(platform::LockResult::kTaken,
            third.Take(tmp_.Join("other"), tmp_.Join("stick/sub"), nullptr));
}

TEST_F(RunLockTest, MissingRecipientFails) {
  platform::RunLock lock;
  std::string err;
  EXPECT_EQ(platform::LockResult::kFailed,
            lock.Take(tmp_.Join("temp"), tmp_.Join("gone"), &err));
  EXPECT_EQ("open(" + tmp_.Join("gone") + "): No such file or directory", err);
  // A missing catalog directory, where the first catalog will fail anyway:
  // the recipient alone is locked.
  EXPECT_EQ(platform::LockResult::kTaken,
            lock.Take(tmp_.Join("gone"), tmp_.Join("stick"), &err));
  platform::RunLock second;
  EXPECT_EQ(platform::LockResult::kBusy,
            second.Take(tmp_.Join("temp"), tmp_.Join("stick"), nullptr));
}

TEST_F(RunLockTest, DiesWithTheProcessThatHeldIt) {
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::RunLock lock;
    char taken = lock.Take(tmp_.Join("temp"), tmp_.Join("stick"), nullptr) ==
                         platform::LockResult::kTaken
                     ? 'y'
                     : 'n';
    (void)!write(ready[1], &taken, 1);
    pause();
    _exit(0);
  }
  char taken = 0;
  ASSERT_EQ(1, read(ready[0], &taken, 1));
  EXPECT_EQ('y', taken);
  platform::RunLock lock;
  EXPECT_EQ(platform::LockResult::kBusy, lock.Take(tmp_.Join("temp"), tmp_.Join("other"), nullptr));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(platform::LockResult::kTaken,
            lock.Take(tmp_.Join("temp"), tmp_.Join("stick"), nullptr));
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
