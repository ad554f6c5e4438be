// velmar-cli watch, started as a user starts it, on real trees with the
// system's real change notification.

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/cli_scratch.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

/// Every file below `root` by its relative path, with its content.
std::map<std::string, std::string> TreeFiles(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error))
      // lexically: a staged copy may vanish while the watch's run goes on.
      files[it->path().lexically_relative(root).string()] = ReadFile(it->path().string());
  }
  return files;
}

/// Waits until `ready` holds, for a minute at most: what is asserted is
/// that it comes, not how soon.
bool WaitFor(const std::function<bool()>& ready, int seconds = 60) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool HasStagedFile(const std::string& root) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.rfind(".velmar-", 0) == 0 && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".tmp") == 0)
      return true;
  }
  return false;
}

/// A sender and a recipient in a setup file, and a watch on them.
class CliWatchTest : public ::testing::Test {
 protected:
  CliWatchTest() {
    CliScratch scratch = PrepareCliScratch(tmp_);
    work_ = scratch.work;
    stick_ = scratch.stick;
    WriteFile(tmp_.Join("setup.def"), "Work=" + work_ + "\nStick=" + stick_ + "\n");
  }
  ~CliWatchTest() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      WaitForProgram(pid_);
    }
  }

  /// Starts velmar-cli watch Work Stick with `words` after them, or with
  /// `prefix` before the program (a command that then runs it).
  void Start(const std::vector<std::string>& words, std::vector<std::string> prefix = {}) {
    std::vector<std::string> line = std::move(prefix);
    line.insert(line.end(), {platform::ProgramDirectory() + "/velmar-cli", "--setup",
                             tmp_.Join("setup.def"), "watch", "Work", "Stick"});
    line.insert(line.end(), words.begin(), words.end());
    StartLine(line);
  }

  /// Starts velmar-cli watch with `words`, no setup file named.
  void StartWords(const std::vector<std::string>& words) {
    std::vector<std::string> line = {platform::ProgramDirectory() + "/velmar-cli", "watch"};
    line.insert(line.end(), words.begin(), words.end());
    StartLine(line);
  }

  void StartLine(const std::vector<std::string>& line) {
    ProgramStreams streams;
    streams.out = tmp_.Join("output.txt");
    streams.err = tmp_.Join("errors.txt");
    pid_ = StartProgram(line, streams);
    ASSERT_GT(pid_, 0);
  }

  std::string Output() const { return ReadFile(tmp_.Join("output.txt")); }
  std::string Errors() const { return ReadFile(tmp_.Join("errors.txt")); }
  std::size_t Runs() const { return Count(Output(), "\nSummary: "); }
  std::size_t LogBlocks() const {
    return Count("\n" + ReadFile(tmp_.Join("state/velmar/velmar.log")), "\n--- ");
  }
  bool InStep() const { return TreeFiles(work_) == TreeFiles(stick_); }

  /// Ends the watch with `signal`; its exit status.
  int Stop(int signal = SIGTERM) {
    kill(pid_, signal);
    int status = WaitForProgram(pid_, 60);
    pid_ = -1;
    return status;
  }

  ScopedTempDir tmp_;
  std::string work_;
  std::string stick_;
  pid_t pid_ = -1;
};

// A wrong command line or an entry that is not listed ends the watch at
// once, with the line or message that says why and the status of a sync.
TEST_F(CliWatchTest, WrongCommandLinesEndAtOnce) {
  struct Case {
    std::vector<std::string> words;
    int status;
    const char* says;
  } cases[] = {
      {{"Work", "Stick", "--settle", "-1"}, 2, "velmar-cli: invalid seconds for --settle: -1"},
      {{"Work", "Stick", "--rescan=0"}, 2, "velmar-cli: invalid seconds for --rescan: 0"},
      {{"Work", "Stick", "--settle"}, 2, "velmar-cli: missing value for --settle"},
      {{"Work", "Stick", "--bogus"}, 2, "velmar-cli: unknown option for watch: --bogus"},
      {{"Work"}, 2, "velmar-cli: wrong number of arguments; use: velmar-cli watch SENDER"},
      {{"Work", "Nowhere", "--batch"}, 1, "Entry Nowhere is not listed in file setup.def!"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {platform::ProgramDirectory() + "/velmar-cli", "--setup",
                                      tmp_.Join("setup.def"), "watch"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    ProgramRun run = RunProgram(words, "", tmp_.path(), 30);
    EXPECT_EQ(c.status, run.status) << c.says;
    EXPECT_NE(std::string::npos, (run.out + run.err).find(c.says)) << run.out << run.err;
    EXPECT_EQ(std::string::npos, run.out.find("Watching")) << c.says;
  }
}

// Files added, changed, moved and a new subdirectory filled while the watch
// runs: each time the recipient comes into step, one run a block in the log;
// a stop between runs ends the watch with the signal's status.
TEST_F(CliWatchTest, ChangesReachTheRecipient) {
  WriteFile(work_ + "/a.txt", "a");
  WriteFile(work_ + "/b.txt", "b");
  WriteFile(work_ + "/old/c.txt", "c");
  Start({"--settle", "0.3", "--batch", "--mode", "mirror"});
  ASSERT_TRUE(WaitFor([&] { return InStep() && Runs() == 1; })) << Output() << Errors();

  struct Step {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"a file added", [&] { WriteFile(work_ + "/new.txt", "new"); }},
      {"a file changed",
       [&] {
         WriteFile(work_ + "/a.txt", "a, longer now");
         fs::last_write_time(work_ + "/a.txt",
                             fs::last_write_time(work_ + "/a.txt") + std::chrono::seconds(10));
       }},
      {"a file moved into a new directory",
       [&] {
         fs::create_directories(work_ + "/moved");
         fs::rename(work_ + "/b.txt", work_ + "/moved/b2.txt");
       }},
      {"a directory moved", [&] { fs::rename(work_ + "/old", work_ + "/renamed"); }},
      {"a new subdirectory filled",
       [&] {
         for (int i = 0; i < 40; ++i)
           WriteFile(work_ + "/fresh/deep/er/f" + std::to_string(i), std::to_string(i));
       }},
      {"a file in the moved directory's new subdirectory",
       [&] { WriteFile(work_ + "/renamed/sub/d.txt", "d"); }},
  };
  for (const Step& step : steps) {
    std::size_t runs = Runs();
    step.change();
    EXPECT_TRUE(WaitFor([&] { return InStep() && Runs() > runs; })) << step.what << "\n"
                                                                    << Output() << Errors();
  }
  EXPECT_EQ(Runs(), LogBlocks());
  EXPECT_EQ(143, Stop(SIGTERM));
  EXPECT_EQ("velmar-cli: watch ended by SIGTERM\n", Errors());
  EXPECT_EQ(0u, Count(Output(), "Changes may go unseen")) << Output();
}

// The two directories given as paths, as sync takes them, with no
// setup.def at all: the first run and a file added later both come over,
// and the watch names the sender by its path.
TEST_F(CliWatchTest, PathsInPlaceOfEntries) {
  fs::remove(tmp_.Join("setup.def"));
  WriteFile(work_ + "/a.txt", "a");
  // A separator at the end names the same directory.
  StartWords({work_ + "/", stick_, "--settle", "0.3", "--batch"});
  ASSERT_TRUE(WaitFor([&] { return InStep() && Runs() == 1; })) << Output() << Errors();
  EXPECT_NE(std::string::npos, Output().find("Watching " + work_ + ";")) << Output();
  WriteFile(work_ + "/added.txt", "added");
  EXPECT_TRUE(WaitFor([&] { return Exists(stick_ + "/added.txt") && InStep() && Runs() == 2; }))
      << Output() << Errors();
  EXPECT_EQ("added", ReadFile(stick_ + "/added.txt"));
  EXPECT_EQ(143, Stop(SIGTERM));
}

// A watched home holds the run log (~/.local/state) and the catalogs
// (TEMP=~/tmp): the runs' own log blocks and catalogs start no further run,
// nor does anything else in a dot directory, which no run enters.
TEST_F(CliWatchTest, TheRunsOwnFilesStartNoRun) {
  setenv("XDG_STATE_HOME", (work_ + "/.local/state").c_str(), 1);
  // And TEMP in it, reached through a link: the runs' catalogs are written
  // there, and are no change of the user's.
  fs::create_directories(work_ + "/tmp");
  fs::create_directory_symlink(work_ + "/tmp", tmp_.Join("temp-link"));
  setenv("TEMP", tmp_.Join("temp-link").c_str(), 1);
  WriteFile(work_ + "/a.txt", "a");
  Start({"--settle", "0.2", "--batch"});
  ASSERT_TRUE(WaitFor([&] { return Runs() == 1; })) << Output() << Errors();
  WriteFile(work_ + "/.cache/thumbs/t1", "t");
  // Long enough for a run that a change there would start, five times over.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  WriteFile(work_ + "/b.txt", "b");
  ASSERT_TRUE(WaitFor([&] { return Exists(stick_ + "/b.txt"); })) << Output() << Errors();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(2u, Runs()) << Output();
  EXPECT_EQ(2u, Count("\n" + ReadFile(work_ + "/.local/state/velmar/velmar.log"), "\n--- "));
}

// Ten thousand changes in a burst are a few runs, not thousands.
TEST_F(CliWatchTest, BurstGivesFewRuns) {
  WriteFile(work_ + "/seed.txt", "s");
  Start({"--settle", "2", "--batch"});
  ASSERT_TRUE(WaitFor([&] { return InStep() && Runs() == 1; })) << Output() << Errors();
  for (int d = 0; d < 20; ++d) {
    for (int i = 0; i < 500; ++i)
      WriteFile(work_ + "/d" + std::to_string(d) + "/f" + std::to_string(i), std::to_string(i));
  }
  ASSERT_TRUE(WaitFor([&] { return InStep(); }, 120)) << Output() << Errors();
  // Let a run that would follow come, then count.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_LE(Runs(), 4u) << Output();
  std::printf("runs for 10,000 changes, the first run included: %zu\n", Runs());
  EXPECT_EQ(Runs(), LogBlocks());
  EXPECT_EQ(10001u, TreeFiles(stick_).size());
}

// The system's queue of changes overflows while the watch cannot read it:
// said once, the recipient still comes into step, and directories made
// meanwhile are watched as well.
TEST_F(CliWatchTest, OverflowedQueueStillEndsInStep) {
  const std::string limit_file = "/proc/sys/fs/inotify/max_queued_events";
  std::string saved = ReadFile(limit_file);
  if (geteuid() != 0 || saved.empty() || access(limit_file.c_str(), W_OK) != 0)
    GTEST_SKIP() << "skipped: " << limit_file << " is not writable (needs root)";
  WriteFile(work_ + "/seed.txt", "s");
  {
    // The limit is taken when the watch is made; other programs see it
    // lowered only until then.
    struct Restore {
      std::string file, value;
      ~Restore() { WriteFile(file, value); }
    } restore{limit_file, saved};
    WriteFile(limit_file, "16\n");
    Start({"--settle", "0.3", "--rescan", "3600", "--batch"});
    ASSERT_TRUE(WaitFor([&] { return Output().find("Watching ") != std::string::npos; }));
  }
  ASSERT_EQ(saved, ReadFile(limit_file));
  ASSERT_TRUE(WaitFor([&] { return InStep() && Runs() == 1; })) << Output() << Errors();
  // Stopped, it reads nothing while far more than 16 changes come; the
  // directories made after the queue is full are not seen being made.
  kill(pid_, SIGSTOP);
  for (int i = 0; i < 100; ++i) WriteFile(work_ + "/top" + std::to_string(i), "x");
  for (int i = 0; i < 200; ++i)
    WriteFile(work_ + "/burst" + std::to_string(i % 5) + "/f" + std::to_string(i), "x");
  kill(pid_, SIGCONT);
  EXPECT_TRUE(WaitFor([&] { return InStep(); })) << Output() << Errors();
  std::size_t runs = Runs();
  WriteFile(work_ + "/burst3/late.txt", "late");
  EXPECT_TRUE(WaitFor([&] { return InStep() && Runs() > runs; })) << Output() << Errors();
  EXPECT_EQ(1u, Count(Output(), "More changes came than the system queues")) << Output();
}

// Too few watches allowed (the user's limit, set low in a user namespace of
// the watch's own): said once, and a change in a directory left unwatched
// comes over by the full run on the timer.
TEST_F(CliWatchTest, TooFewWatchesFallBackToTimedRuns) {
  if (std::system("unshare -U -r sh -c 'echo 3 > /proc/sys/user/max_inotify_watches' "
                  ">/dev/null 2>&1") != 0)
    GTEST_SKIP() << "skipped: no user namespace with its own inotify limit (unshare -U -r)";
  std::string deep = work_ + "/d1/d2/d3/d4/d5/d6";
  WriteFile(deep + "/seed.txt", "s");
  Start({"--settle", "0.3", "--rescan", "1", "--batch"},
        {"/usr/bin/unshare", "-U", "-r", "sh", "-c",
         "echo 3 > /proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\""});
  ASSERT_TRUE(WaitFor([&] { return InStep() && Runs() >= 1; })) << Output() << Errors();
  WriteFile(deep + "/late.txt", "late");
  EXPECT_TRUE(WaitFor([&] { return InStep(); })) << Output() << Errors();
  EXPECT_TRUE(WaitFor([&] { return Runs() >= 4; })) << Output();
  EXPECT_EQ(1u, Count(Output(), "Not every directory can be watched")) << Output();
  EXPECT_NE(std::string::npos,
            Output().find("No space left on device (fs.inotify.max_user_watches = 3)"))
      << Output();
}

// The recipient taken away (an unplugged stick): the watch says so, waits
// without making it again, and brings it into step once it is back.
TEST_F(CliWatchTest, RecipientAwayAndBack) {
  WriteFile(work_ + "/a.txt", "a");
  Start({"--settle", "0.3", "--batch"});
  ASSERT_TRUE(WaitFor([&] { return InStep() && Runs() == 1; })) << Output() << Errors();
  fs::rename(stick_, stick_ + ".away");
  WriteFile(work_ + "/while-away.txt", "w");
  ASSERT_TRUE(WaitFor([&] {
    return Output().find("The recipient " + stick_ + " is not there") != std::string::npos;
  })) << Output();
  EXPECT_EQ(1u, Runs());
  EXPECT_FALSE(Exists(stick_));
  fs::rename(stick_ + ".away", stick_);
  EXPECT_TRUE(WaitFor([&] { return InStep() && Runs() == 2; })) << Output() << Errors();
  EXPECT_NE(std::string::npos, Output().find("The recipient " + stick_ + " is back.\n"));
  EXPECT_EQ(1u, Count(Output(), "is not there"));
}

// An unplugged stick leaves its empty mount point behind: that is no
// recipient to copy into. The watch waits, writes nothing there, and brings
// the stick into step once it is mounted again.
TEST_F(CliWatchTest, UnmountedRecipientIsAway) {
  auto mount_stick = [&] { return mount("none", stick_.c_str(), "tmpfs", 0, "size=4m") == 0; };
  if (!mount_stick()) GTEST_SKIP() << "skipped: cannot mount a tmpfs here (needs root)";
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{stick_};
  WriteFile(work_ + "/a.txt", "a");
  Start({"--settle", "0.3", "--batch"});
  ASSERT_TRUE(WaitFor([&] { return InStep() && Runs() == 1; })) << Output() << Errors();
  ASSERT_EQ(0, umount2(stick_.c_str(), MNT_DETACH));
  WriteFile(work_ + "/while-away.txt", "w");
  ASSERT_TRUE(WaitFor([&] { return Output().find("is not there") != std::string::npos; }))
      << Output();
  EXPECT_TRUE(TreeFiles(stick_).empty()) << "nothing written into the mount point";
  EXPECT_EQ(1u, Runs());
  ASSERT_TRUE(mount_stick());
  EXPECT_TRUE(WaitFor([&] { return InStep() && Runs() == 2; })) << Output() << Errors();
  EXPECT_NE(std::string::npos, Output().find("The recipient " + stick_ + " is back.\n"));
}

// SIGTERM while a run copies: the run stops as a stop does, the watch ends
// with it, and no staged file is left in the recipient.
TEST_F(CliWatchTest, StopDuringRunLeavesNoStagedFile) {
  WriteFile(work_ + "/seed.txt", "s");
  Start({"--settle", "0.2", "--batch"});
  ASSERT_TRUE(WaitFor([&] { return InStep() && Runs() == 1; })) << Output() << Errors();
  std::string block(1 << 20, 'x');
  for (int i = 0; i < 400; ++i) WriteFile(work_ + "/big/f" + std::to_string(i), block);
  bool caught = WaitFor([&] { return HasStagedFile(stick_) || Runs() > 1; });
  ASSERT_TRUE(caught);
  if (Runs() > 1) GTEST_SKIP() << "skipped: the run ended before a staged file was seen";
  EXPECT_EQ(143, Stop(SIGTERM)) << Output() << Errors();
  EXPECT_FALSE(HasStagedFile(stick_));
  EXPECT_NE(std::string::npos, Errors().find("velmar-cli: stopped by SIGTERM: ")) << Errors();
}

}  // namespace
