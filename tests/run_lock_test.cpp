// The run lock: one run at a time per catalog directory and recipient.

#include "platform/run_lock.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/other_user.h"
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
  EXPECT_EQ(platform::LockResult::kFailed, lock.Take(tmp_.Join("temp"), tmp_.Join("gone"), &err));
  EXPECT_EQ("open(" + tmp_.Join("gone") + "): No such file or directory", err);
  // A missing catalog directory, where the first catalog will fail anyway:
  // the recipient alone is locked.
  EXPECT_EQ(platform::LockResult::kTaken, lock.Take(tmp_.Join("gone"), tmp_.Join("stick"), &err));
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
    char taken =
        lock.Take(tmp_.Join("temp"), tmp_.Join("stick"), nullptr) == platform::LockResult::kTaken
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

// Another user who can read the recipient root, or write into a shared TEMP,
// holds an flock where the run used to take its own: the run is not blocked.
TEST_F(RunLockTest, NoOtherUserCanBlockIt) {
  std::string why;
  if (!OtherUserLock::Available(&why)) GTEST_SKIP() << "skipped: " << why;
  struct Case {
    const char* what;
    const char* held;
  };
  const Case cases[] = {
      {"the recipient root", "stick"},
      {"velmar.lock in the shared TEMP", "temp/velmar.lock"},
  };
  for (const Case& c : cases) {
    ScopedTempDir tmp;
    fs::create_directories(tmp.Join("temp"));
    fs::create_directories(tmp.Join("stick"));
    // The other user may enter the trees and write into the shared TEMP.
    ASSERT_EQ(0, chmod(tmp.path().c_str(), 0755));
    ASSERT_EQ(0, chmod(tmp.Join("stick").c_str(), 0755));
    ASSERT_EQ(0, chmod(tmp.Join("temp").c_str(), 01777));
    OtherUserLock other(tmp.Join(c.held));
    ASSERT_TRUE(other.held()) << c.what << ": the other user holds no lock";
    platform::RunLock lock;
    std::string err;
    EXPECT_EQ(platform::LockResult::kTaken, lock.Take(tmp.Join("temp"), tmp.Join("stick"), &err))
        << c.what << ": " << err;
  }
}

// Something in the place of the lock file, in a TEMP that others may write
// into, never lets a second run share the catalog directory.
TEST_F(RunLockTest, NothingAtTheLockFilesNameLetsTwoRunsShareTheCatalogs) {
  struct Case {
    const char* what;
    void (*make)(const std::string&);
  };
  const Case cases[] = {
      {"a dangling link",
       [](const std::string& p) { ASSERT_EQ(0, symlink("/nowhere", p.c_str())); }},
      {"a directory", [](const std::string& p) { ASSERT_EQ(0, mkdir(p.c_str(), 0700)); }},
  };
  for (const Case& c : cases) {
    ScopedTempDir tmp;
    fs::create_directories(tmp.Join("temp"));
    fs::create_directories(tmp.Join("stick"));
    fs::create_directories(tmp.Join("other"));
    c.make(tmp.Join("temp/velmar.lock"));
    platform::RunLock first;
    std::string err;
    ASSERT_EQ(platform::LockResult::kTaken, first.Take(tmp.Join("temp"), tmp.Join("stick"), &err))
        << c.what << ": " << err;
    platform::RunLock second;
    EXPECT_EQ(platform::LockResult::kBusy, second.Take(tmp.Join("temp"), tmp.Join("other"), &err))
        << c.what;
  }
}

}  // namespace
