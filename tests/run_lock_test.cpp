// The run lock: one run at a time per catalog directory and recipient.

#include "platform/run_lock.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/lock_directory.h"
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

/// Runs `holders` processes at once, each calling `round` with the
/// journal's descriptor until it has held the lock `rounds` times (`round`
/// tells whether it did) or for 20 s, and waits for them all.
void RunHolders(int holders, int rounds, const std::string& journal,
                const std::function<bool(int)>& round) {
  int fd = open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::vector<pid_t> children;
  for (int i = 0; i < holders; ++i) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (int held = 0; held < rounds && std::chrono::steady_clock::now() < end;)
        held += round(fd) ? 1 : 0;
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  close(fd);
}

/// A holder's turn, in the journal: '+' as it has the lock, '-' before it
/// lets go.
void Hold(int journal) {
  (void)!write(journal, "+", 1);
  usleep(20);
  (void)!write(journal, "-", 1);
}

struct Journal {
  int holdings = 0;
  int overlaps = 0;  ///< times a holder came while another held
};

Journal ReadJournal(const std::string& path) {
  Journal journal;
  int depth = 0;
  for (char c : ReadFile(path)) {
    if (c == '+') {
      ++journal.holdings;
      if (++depth > 1) ++journal.overlaps;
    } else {
      --depth;
    }
  }
  return journal;
}

// Runs remove their lock file as they let it go. Many runs taking and giving
// back one recipient at once never hold it two at a time; the same journal
// kept by holders that remove the file without looking whether its name
// still leads to what they locked shows the race that this guards against.
TEST_F(RunLockTest, RemovingLockFilesNeverLetsTwoRunsHoldOneRecipient) {
  constexpr int kHolders = 12;
  std::string naive = tmp_.Join("naive.lock");
  Journal unguarded;
  for (int attempt = 0; attempt < 5 && unguarded.overlaps == 0; ++attempt) {
    RunHolders(kHolders, 100, tmp_.Join("naive.journal"), [&](int journal) {
      int fd = open(naive.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
      Hold(journal);
      unlink(naive.c_str());
      close(fd);
      return true;
    });
    unguarded = ReadJournal(tmp_.Join("naive.journal"));
  }
  ASSERT_GT(unguarded.overlaps, 0) << "the journal shows two holders at once where the race is";

  RunHolders(kHolders, 20, tmp_.Join("runs.journal"), [&](int journal) {
    // Each its own catalog directory: only the recipient's lock is shared.
    std::string catalogs = tmp_.Join("temp/" + std::to_string(getpid()));
    fs::create_directories(catalogs);
    platform::RunLock lock;
    if (lock.Take(catalogs, tmp_.Join("stick"), nullptr) != platform::LockResult::kTaken) {
      usleep(100);  // busy: the others' turn
      return false;
    }
    Hold(journal);
    return true;
  });
  Journal runs = ReadJournal(tmp_.Join("runs.journal"));
  EXPECT_EQ(kHolders * 20, runs.holdings) << "each run held it as often as it tried for";
  EXPECT_EQ(0, runs.overlaps) << "of " << runs.holdings << " holdings";
  struct stat st;
  ASSERT_EQ(0, stat(tmp_.Join("stick").c_str(), &st));
  std::string lock_file = platform::LockDirectory(nullptr) + "/recipient-" +
                          std::to_string(static_cast<unsigned long long>(st.st_dev)) + "-" +
                          std::to_string(static_cast<unsigned long long>(st.st_ino)) + ".lock";
  EXPECT_FALSE(fs::exists(lock_file)) << "removed by the last holder";
}

// The moment of that race, made to happen: between a run's open of the lock
// file and its flock, the holder lets go and removes the file, and a third
// run makes a new one and holds it. The file the second run then locks is
// nobody's lock: it must take the one at the name, which is busy.
TEST_F(RunLockTest, ALockFileRemovedBeforeItsFlockIsTakenAgainByItsName) {
  struct LetGoAtOpen : platform::LockHooks {
    void Opened(const std::string& path) override {
      if (path.find("recipient-") == std::string::npos || done) return;
      done = true;
      holder->Release();
      third_result = third->Take(third_catalogs, stick, nullptr);
    }
    platform::RunLock* holder = nullptr;
    platform::RunLock* third = nullptr;
    std::string third_catalogs;
    std::string stick;
    platform::LockResult third_result = platform::LockResult::kFailed;
    bool done = false;
  };
  fs::create_directories(tmp_.Join("temp2"));
  fs::create_directories(tmp_.Join("temp3"));
  platform::RunLock holder;
  ASSERT_EQ(platform::LockResult::kTaken,
            holder.Take(tmp_.Join("temp"), tmp_.Join("stick"), nullptr));
  platform::RunLock third;
  LetGoAtOpen hooks;
  hooks.holder = &holder;
  hooks.third = &third;
  hooks.third_catalogs = tmp_.Join("temp3");
  hooks.stick = tmp_.Join("stick");
  platform::RunLock second;
  EXPECT_EQ(platform::LockResult::kBusy,
            second.Take(tmp_.Join("temp2"), tmp_.Join("stick"), nullptr, hooks));
  EXPECT_TRUE(hooks.done);
  EXPECT_EQ(platform::LockResult::kTaken, hooks.third_result);
  EXPECT_FALSE(second.held());
}

}  // namespace
