// velmar-cli sync, run as a script would run it.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/cli_scratch.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

/// A sync's run: standard output up to the closing line in `out`, the
/// summary or count line every sync ends with in `closing`.
struct CliRun : ProgramRun {
  std::string closing;
};

/// Moves the last line of `run.out` into `run.closing`.
void SplitClosingLine(CliRun* run) {
  std::string& output = run->out;
  if (output.empty() || output.back() != '\n') return;
  std::size_t start = output.rfind('\n', output.size() - 2);
  start = start == std::string::npos ? 0 : start + 1;
  run->closing = output.substr(start);
  output.resize(start);
}

/// Takes back a TEMP that an earlier run pointed into its own directory.
struct ForgetTemp {
  ForgetTemp() { unsetenv("TEMP"); }
};

/// A setup file with two entries and a guard, and the console to run on it.
struct CliWorld : ForgetTemp {
  CliWorld() {
    CliScratch scratch = PrepareCliScratch(tmp_);
    work_ = scratch.work;
    stick_ = scratch.stick;
    WriteFile(tmp_.Join("setup.def"), "Work=" + work_ + "\nStick=" + stick_ + "\nExStick=" +
                                          tmp_.Join("stick/IN-USE") + ";The stick is in use\n");
  }

  std::string Dir(const std::string& relative) {
    fs::create_directories(tmp_.Join(relative));
    return tmp_.Join(relative);
  }

  /// Runs velmar-cli --setup SETUP sync `words`, with `input` on standard input.
  CliRun Sync(std::vector<std::string> words, const std::string& input = "") {
    std::string cli = platform::ProgramDirectory() + "/velmar-cli";
    words.insert(words.begin(), {cli, "--setup", tmp_.Join("setup.def"), "sync"});
    CliRun run;
    static_cast<ProgramRun&>(run) = RunProgram(words, input, tmp_.path());
    SplitClosingLine(&run);
    errors_ = run.err;
    return run;
  }

  ScopedTempDir tmp_;
  std::string work_;
  std::string stick_;
  std::string errors_;
};

class CliSyncTest : public ::testing::Test, public CliWorld {};

std::string Counts(const char* sender, const char* recipient) {
  return std::string("Message\nSearch operation is completed !\n\nNumber of sender files\t=") +
         sender + ",\nNumber of recipient files\t=" + recipient + ".\n\n";
}

TEST_F(CliSyncTest, QuietComparisonRun) {
  WriteFile(work_ + "/a.txt", "a");
  WriteFile(work_ + "/sub/b.txt", "b");
  WriteFile(stick_ + "/old.txt", "old");
  CliRun run = Sync({"Work", "Stick", "--quiet"});
  EXPECT_EQ(0, run.status) << errors_;
  EXPECT_EQ(Counts("    2", "    1") + "Message\nSynchronize directories successful completed!\n\n",
            run.out);
  EXPECT_EQ("a", ReadFile(stick_ + "/a.txt"));
  EXPECT_EQ("b", ReadFile(stick_ + "/sub/b.txt"));
}

TEST_F(CliSyncTest, QuestionsAnsweredFromStandardInput) {
  WriteFile(work_ + "/a.txt", "a");
  WriteFile(work_ + "/b.txt", "b");
  WriteFile(stick_ + "/other.txt", "x");
  CliRun run = Sync({"Work", "Stick"}, "n\ny\n");
  EXPECT_EQ(0, run.status) << errors_;
  // One file created, one declined: exactly one of the two is there.
  EXPECT_EQ(1, Exists(stick_ + "/a.txt") + Exists(stick_ + "/b.txt"));
}

TEST_F(CliSyncTest, DeleteAndCopyAllWaitsForTheCopy) {
  WriteFile(work_ + "/a.txt", "a");
  WriteFile(work_ + "/deep/er/b.txt", "b");
  WriteFile(stick_ + "/stale.txt", "stale");
  CliRun run = Sync({"Work", "Stick", "--mode", "delete-copyall", "--yes"});
  EXPECT_EQ(0, run.status) << errors_;
  EXPECT_EQ(
      "Message\nFirst all recipient files are deleted,\nthen copy all sender files!\n\tNach <Ok> "
      "bitte warten ...\nOK or Cancel? (y/n) y\n\n"
      "Message\nDirectories were successful synchronized with Delete Recipient/Copy all!\nPlease "
      "wait about 3 minutes.\n\n",
      run.out);
  // The copy ran in the background; the console has waited for it.
  EXPECT_EQ("a", ReadFile(stick_ + "/a.txt"));
  EXPECT_EQ("b", ReadFile(stick_ + "/deep/er/b.txt"));
  EXPECT_FALSE(Exists(stick_ + "/stale.txt"));
}

TEST_F(CliSyncTest, CopyAllOfferedForAnEmptyRecipient) {
  WriteFile(work_ + "/a.txt", "a");
  CliRun run = Sync({"Work", "Stick", "--mode=copyall"}, "y\n");
  EXPECT_EQ(0, run.status) << errors_;
  EXPECT_EQ("a", ReadFile(stick_ + "/a.txt"));
}

// The copy-all offer names each left-out entry once, by its path below the
// sender, and its dry run names the same ones.
TEST_F(CliSyncTest, CopyAllOfferNamesEachLeftOutEntryOnce) {
  WriteFile(work_ + "/.velmarignore", "*.tmp\ncache/\n");
  WriteFile(work_ + "/a.txt", "a");
  WriteFile(work_ + "/b.tmp", "b");
  WriteFile(work_ + "/cache/c.txt", "c");
  const std::string lines =
      "velmar-cli: left out 'b.tmp': excluded by a pattern (" + work_ + "/.velmarignore:1)\n" +
      "velmar-cli: left out 'cache': excluded by a pattern (" + work_ + "/.velmarignore:2)\n";
  CliRun preview = Sync({"Work", "Stick", "--dry-run"});
  EXPECT_EQ(0, preview.status) << errors_;
  EXPECT_EQ(lines, preview.err);
  CliRun run = Sync({"Work", "Stick"}, "y\n");
  EXPECT_EQ(0, run.status) << errors_;
  EXPECT_EQ(lines, run.err);
  EXPECT_EQ("a", ReadFile(stick_ + "/a.txt"));
  EXPECT_FALSE(Exists(stick_ + "/b.tmp"));
}

TEST_F(CliSyncTest, ExitStatuses) {
  struct Case {
    const char* what;
    std::vector<std::string> words;
    std::function<void(CliWorld&)> arrange;
    int status;
  };
  auto nothing = [](CliWorld&) {};
  std::vector<Case> cases = {
      {"finished", {"Work", "Stick", "--quiet"}, nothing, 0},
      {"--no cancels", {"Work", "Stick", "--mode", "delete-copyall", "--no"}, nothing, 1},
      {"end of input cancels", {"Work", "Stick", "--mode", "delete-copyall"}, nothing, 1},
      {"same entry", {"Work", "Work"}, nothing, 1},
      {"not listed", {"Work", "Nowhere"}, nothing, 1},
      {"guard entries are not listed", {"Work", "ExStick"}, nothing, 1},
      {"guard file",
       {"Work", "Stick", "--quiet"},
       [](CliWorld& t) { WriteFile(t.stick_ + "/IN-USE", ""); },
       4},
      {"path missing",
       {"Work", "Stick", "--quiet"},
       [](CliWorld& t) { fs::remove_all(t.stick_); },
       1},
      {"a file could not be copied",
       {"Work", "Stick", "--quiet"},
       [](CliWorld& t) {
         WriteFile(t.stick_ + "/a.txt", "old");
         SetMtime(t.stick_ + "/a.txt", 900000000);
         chmod((t.stick_ + "/a.txt").c_str(), 0444);
       },
       3},
      {"no mode value", {"Work", "Stick", "--mode"}, nothing, 2},
      {"unknown mode", {"Work", "Stick", "--mode", "sideways"}, nothing, 2},
      {"yes and no", {"Work", "Stick", "--yes", "--no"}, nothing, 2},
      {"one entry only", {"Work"}, nothing, 2},
      {"unknown option", {"Work", "Stick", "--fast"}, nothing, 2},
  };
  for (const Case& c : cases) {
    CliWorld t;
    WriteFile(t.work_ + "/a.txt", "a");
    WriteFile(t.work_ + "/b.txt", "b");
    WriteFile(t.stick_ + "/b.txt", "b");
    c.arrange(t);
    CliRun run = t.Sync(c.words);
    EXPECT_EQ(c.status, run.status) << c.what << "\n" << run.out << t.errors_;
  }
}

TEST_F(CliSyncTest, FailedBackgroundCopyIsAFailure) {
  // No file in the recipient, so the copy-all offer; but a FIFO stands where
  // the sender's directory goes, and the background copy fails.
  WriteFile(work_ + "/sub/c.txt", "c");
  mkfifo((stick_ + "/sub").c_str(), 0644);
  CliRun run = Sync({"Work", "Stick", "--yes"});
  EXPECT_EQ(3, run.status);
  EXPECT_EQ(Counts("    1", "    0") +
                "Message\nCopy all sender files!\n\tPlease wait after <Ok> ...\nOK or Cancel? "
                "(y/n) y\n\n",
            run.out);
}

TEST_F(CliSyncTest, NoSubdirectories) {
  WriteFile(work_ + "/a.txt", "a");
  WriteFile(work_ + "/sub/b.txt", "b");
  WriteFile(stick_ + "/x.txt", "x");
  CliRun run = Sync({"Work", "Stick", "--quiet", "--no-subdirs"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(0u, run.out.find(Counts("    1", "    1")));
  EXPECT_FALSE(Exists(stick_ + "/sub"));
}

// Two runs of one user at once: the first waits at its first question while
// the second starts, on another pair of entries and on the same pair.
TEST_F(CliSyncTest, SecondRunWhileTheFirstAsksIsRefused) {
  for (bool same_pair : {false, true}) {
    CliWorld t;
    std::string home = t.Dir("home");
    std::string pen = t.Dir("pen");
    WriteFile(t.tmp_.Join("setup.def"), "Work=" + t.work_ + "\nStick=" + t.stick_ +
                                            "\nHome=" + home + "\nPens=" + pen + "\n");
    WriteFile(t.work_ + "/new.txt", "new");
    WriteFile(t.work_ + "/doc.txt", "older sender text");
    SetMtime(t.work_ + "/doc.txt", 900000000);
    WriteFile(t.stick_ + "/doc.txt", "newer recipient text");
    WriteFile(home + "/doc.txt", "the other pair's sender");
    WriteFile(pen + "/keep.txt", "x");

    int input = -1;
    ProgramStreams streams;
    streams.in_pipe = &input;
    streams.out = t.tmp_.Join("first.txt");
    pid_t first = StartProgram({platform::ProgramDirectory() + "/velmar-cli", "--setup",
                                t.tmp_.Join("setup.def"), "sync", "Work", "Stick"},
                               streams);
    ASSERT_GT(first, 0);
    // Bounded wait for the first question (the create prompt of new.txt).
    for (int i = 0;
         i < 500 && ReadFile(t.tmp_.Join("first.txt")).find("(y/n) ") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(std::string::npos, ReadFile(t.tmp_.Join("first.txt")).find("(y/n) "));

    CliRun second =
        same_pair ? t.Sync({"Work", "Stick", "--quiet"}) : t.Sync({"Home", "Pens", "--quiet"});
    EXPECT_EQ(4, second.status) << same_pair << ": busy, try later";
    EXPECT_EQ(
        "ErrorMessage\nAnother synchronization of directories is running!\nPlease try again "
        "when it has finished.\n\n",
        second.out)
        << same_pair;
    EXPECT_FALSE(Exists(pen + "/doc.txt")) << same_pair;

    // Answers for the first run: create new.txt, keep the newer doc.txt.
    ASSERT_EQ(4, write(input, "y\nn\n", 4));
    close(input);
    EXPECT_EQ(0, WaitForProgram(first)) << ReadFile(t.tmp_.Join("first.txt"));
    EXPECT_EQ("new", ReadFile(t.stick_ + "/new.txt")) << same_pair;
    EXPECT_EQ("newer recipient text", ReadFile(t.stick_ + "/doc.txt")) << same_pair;
    EXPECT_NE(
        std::string::npos,
        ReadFile(t.tmp_.Join("first.txt")).find("Synchronize directories successful completed!"));
  }
}

// Every failure is one line on standard error, with the place and the
// system's reason; standard output keeps the run's own messages.
TEST_F(CliSyncTest, FailuresAreNamedOnStandardError) {
  struct Case {
    const char* what;
    std::vector<std::string> words;
    std::function<void(CliWorld&)> arrange;
    std::function<std::string(CliWorld&)> line;  // a line standard error must hold
    int status;
  };
  std::vector<Case> cases = {
      {"a copy over a read-only file",
       {"Work", "Stick", "--quiet"},
       [](CliWorld& t) {
         WriteFile(t.stick_ + "/a.txt", "old");
         SetMtime(t.stick_ + "/a.txt", 900000000);
         chmod((t.stick_ + "/a.txt").c_str(), 0444);
       },
       [](CliWorld&) { return std::string("velmar-cli: cannot copy 'a.txt': "); },
       3},
      {"a directory that cannot be listed",
       {"Work", "Stick", "--quiet"},
       [](CliWorld& t) {
         WriteFile(t.stick_ + "/" + std::string(200, 'd') + "/" + std::string(100, 'e') + "/f", "");
       },
       [](CliWorld& t) {
         return "velmar-cli: cannot list '" + t.stick_ + "/" + std::string(200, 'd') + "/" +
                std::string(100, 'e') + "': directory text longer than 255 characters\n";
       },
       3},
      {"the background copy",
       {"Work", "Stick", "--yes"},
       [](CliWorld& t) {
         fs::remove(t.stick_ + "/b.txt");
         WriteFile(t.work_ + "/sub/c.txt", "c");
         mkfifo((t.stick_ + "/sub").c_str(), 0644);
       },
       [](CliWorld&) { return std::string("velmar-cli: cannot run 'xcopy': exit status "); },
       3},
  };
  for (const Case& c : cases) {
    CliWorld t;
    WriteFile(t.work_ + "/a.txt", "a");
    WriteFile(t.work_ + "/b.txt", "b");
    WriteFile(t.stick_ + "/b.txt", "b");
    c.arrange(t);
    CliRun run = t.Sync(c.words);
    EXPECT_EQ(c.status, run.status) << c.what << "\n" << run.out << t.errors_;
    EXPECT_NE(std::string::npos, t.errors_.find(c.line(t))) << c.what << "\n" << t.errors_;
    EXPECT_EQ(std::string::npos, run.out.find("velmar-cli: cannot")) << c.what;
  }
}

/// Starts velmar-cli sync with `words` on a pipe for standard input; the
/// caller writes answers to `input` and waits for `pid`.
struct StartedSync {
  pid_t pid = -1;
  int input = -1;
};

StartedSync StartSync(CliWorld& t, std::vector<std::string> words) {
  words.insert(words.begin(), {platform::ProgramDirectory() + "/velmar-cli", "--setup",
                               t.tmp_.Join("setup.def"), "sync"});
  StartedSync started;
  ProgramStreams streams;
  streams.in_pipe = &started.input;
  streams.out = t.tmp_.Join("output.txt");
  streams.err = t.tmp_.Join("errors.txt");
  streams.own_group = true;
  started.pid = StartProgram(words, streams);
  return started;
}

/// Waits, bounded, until `ready` holds; false when it never did.
bool WaitFor(const std::function<bool()>& ready) {
  for (int i = 0; i < 1000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<std::string> StagedLeftovers(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(".velmar-", 0) == 0) found.push_back(entry.path().string());
  }
  return found;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A stop signal while the run waits at a question, with copies staged and
// not landed: no further copy starts, the staged ones land, nothing staged
// is left behind, one line says so, and the exit status tells the signal.
TEST_F(CliSyncTest, StopSignalEndsTheRunCleanly) {
  struct Case {
    int signal;
    const char* name;
  } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const Case& c : cases) {
    CliWorld t;
    for (int i = 0; i < 6; ++i) WriteFile(t.work_ + "/f" + std::to_string(i), "f");
    WriteFile(t.stick_ + "/keep.txt", "k");
    StartedSync run = StartSync(t, {"Work", "Stick"});
    ASSERT_GT(run.pid, 0);
    ASSERT_EQ(4, write(run.input, "y\ny\n", 4));
    ASSERT_TRUE(WaitFor([&] { return Count(ReadFile(t.tmp_.Join("output.txt")), "(y/n) ") == 3; }))
        << ReadFile(t.tmp_.Join("output.txt"));
    kill(run.pid, c.signal);
    EXPECT_EQ(128 + c.signal, WaitForProgram(run.pid)) << c.name;
    close(run.input);
    EXPECT_EQ(std::string("velmar-cli: stopped by ") + c.name +
                  ": 2 file(s) copied, no further copy started, 0 helper program(s) stopped\n",
              ReadFile(t.tmp_.Join("errors.txt")))
        << c.name;
    EXPECT_NE(std::string::npos, ReadFile(t.tmp_.Join("output.txt"))
                                     .find("Synchronize directories was stopped!\n2 files were "
                                           "copied, 0 files could not be copied."));
    int files = 0;
    for (const auto& entry : fs::directory_iterator(t.stick_)) files += entry.is_regular_file();
    EXPECT_EQ(3, files) << c.name << ": keep.txt and the two answered";
    EXPECT_TRUE(StagedLeftovers(t.stick_).empty()) << c.name;
    EXPECT_TRUE(fs::is_empty(t.tmp_.Join("temp")) || !Exists(t.tmp_.Join("temp/liste1.txt")))
        << "the catalogs are gone";
  }
}

/// A child of `parent` that is not yet a zombie, and its name; false when none.
bool FindChild(pid_t parent, pid_t* child, std::string* name) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string stat = ReadFile(entry.path().string() + "/stat");
    std::size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 2));
    char state;
    int parent_pid;
    rest >> state >> parent_pid;
    if (parent_pid != parent || state == 'Z') continue;
    *child = std::stoi(entry.path().filename().string());
    *name = stat.substr(stat.find('(') + 1, close_paren - stat.find('(') - 1);
    return true;
  }
  return false;
}

// SIGINT while the deletion program (or, if that was quick, the copy program)
// runs: it is stopped too and waited for; nothing is staged behind; 130.
TEST_F(CliSyncTest, StopSignalStopsTheHelperPrograms) {
  WriteFile(work_ + "/a.txt", "a");
  for (int d = 0; d < 8; ++d) {
    std::string dir = stick_ + "/d" + std::to_string(d);
    fs::create_directories(dir);
    for (int i = 0; i < 1000; ++i) WriteFile(dir + "/f" + std::to_string(i), "x");
  }
  StartedSync run = StartSync(*this, {"Work", "Stick", "--mode", "delete-copyall", "--yes"});
  ASSERT_GT(run.pid, 0);
  close(run.input);
  // The helper is a child of ours in a session of its own.
  pid_t helper = -1;
  std::string helper_name;
  ASSERT_TRUE(WaitFor([&] { return FindChild(run.pid, &helper, &helper_name); }));
  kill(run.pid, SIGINT);
  EXPECT_EQ(130, WaitForProgram(run.pid)) << helper_name;
  RecordProperty("helper", helper_name);
  EXPECT_NE(0, kill(helper, 0)) << helper_name << " is gone";
  std::string errors = ReadFile(tmp_.Join("errors.txt"));
  EXPECT_NE(std::string::npos,
            errors.find("velmar-cli: stopped by SIGINT: 0 file(s) copied, no further copy "
                        "started, 1 helper program(s) stopped\n"))
      << helper_name << "\n"
      << errors;
  EXPECT_TRUE(StagedLeftovers(stick_).empty());
  if (helper_name == "deltree") {
    EXPECT_FALSE(Exists(stick_ + "/a.txt")) << "the copy was never started";
    std::string output = ReadFile(tmp_.Join("output.txt"));
    EXPECT_NE(std::string::npos, output.find("Summary: 0 created,")) << "nothing counted as "
                                                                        "copied:\n"
                                                                     << output;
  }
}

// Under a low open-file limit, the hard one too (a login's 1024, or 256), a
// run over many directories copies everything: the copier holds no more
// directories open than the limit leaves room for; and so does a run over a
// few wide ones, several workers staging into each. Both ways of copying:
// the copy-all offer (xcopy) into an empty recipient and the update.
TEST(CliOpenFiles, ARunUnderALowLimitCopiesEveryFile) {
  struct Shape {
    int files;
    int files_per_directory;
  };
  std::string prlimit = platform::FindProgram("prlimit");
  if (prlimit.empty()) GTEST_SKIP() << "prlimit (util-linux) is not installed";
  for (Shape shape : {Shape{10000, 5}, Shape{3000, 1000}}) {
    for (bool empty_recipient : {true, false}) {
      SCOPED_TRACE(std::to_string(shape.files_per_directory) + " a directory");
      CliWorld t;
      for (int i = 0; i < shape.files; ++i)
        WriteFile(t.work_ + "/d" + std::to_string(i / shape.files_per_directory) + "/f" +
                      std::to_string(i),
                  "x");
      if (!empty_recipient) WriteFile(t.stick_ + "/keep.txt", "keep");
      std::vector<std::string> words = {prlimit,
                                        "--nofile=256:256",
                                        platform::ProgramDirectory() + "/velmar-cli",
                                        "--setup",
                                        t.tmp_.Join("setup.def"),
                                        "sync",
                                        "Work",
                                        "Stick",
                                        "--batch"};
      ProgramRun run = RunProgram(words, "", t.tmp_.path());
      EXPECT_EQ(0, run.status) << empty_recipient << "\n" << run.err.substr(0, 2000);
      EXPECT_EQ(std::string::npos, run.err.find("Too many open files")) << empty_recipient;
      int files = 0;
      for (const auto& entry : fs::recursive_directory_iterator(t.stick_))
        files += entry.is_regular_file();
      EXPECT_EQ(shape.files + (empty_recipient ? 0 : 1), files) << empty_recipient;
    }
  }
}

// velmar-cli killed by SIGKILL while deltree empties the recipient: deltree
// stops as a SIGHUP stops it, and is gone within 0.2 s (plus what a loaded
// machine adds) of its parent's end. The test adopts the orphan, so that its
// end is seen when it ends, not when some other reaper gets round to it.
TEST_F(CliSyncTest, AKilledRunLeavesNoHelperRunning) {
  struct Case {
    const char* helper;
    int recipient_files;  ///< in directories of 500
  };
  const Case cases[] = {{"deltree", 20000}};
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
  for (const Case& c : cases) {
    CliWorld t;
    WriteFile(t.work_ + "/a.txt", "a");
    for (int i = 0; i < c.recipient_files; ++i)
      WriteFile(t.stick_ + "/d" + std::to_string(i / 500) + "/f" + std::to_string(i), "x");
    StartedSync run = StartSync(t, {"Work", "Stick", "--mode", "delete-copyall", "--yes"});
    ASSERT_GT(run.pid, 0);
    close(run.input);
    pid_t helper = -1;
    std::string name;
    ASSERT_TRUE(WaitFor([&] { return FindChild(run.pid, &helper, &name) && name == c.helper; }))
        << c.helper << " never ran";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // well into its work
    ASSERT_EQ(0, kill(run.pid, SIGKILL));
    auto killed = std::chrono::steady_clock::now();
    int status = 0;
    ASSERT_EQ(run.pid, waitpid(run.pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run itself is killed";
    pid_t ended = 0;
    while ((ended = waitpid(helper, &status, WNOHANG)) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - killed);
    ASSERT_EQ(helper, ended) << c.helper << " became our child";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGHUP)
        << c.helper << " was stopped, not done: " << status;
    EXPECT_LT(took.count(), 200 + 300) << c.helper << " ran on for " << took.count() << " ms";
    EXPECT_TRUE(StagedLeftovers(t.stick_).empty()) << c.helper;
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// --quiet still asks the two run-wide questions; with no one to answer them
// the run does nothing. --batch answers them.
TEST_F(CliSyncTest, BatchRunsUnattended) {
  struct Case {
    std::vector<std::string> words;
    int status;
    bool copied;
  } cases[] = {
      {{"Work", "Stick", "--quiet"}, 1, false},
      {{"Work", "Stick", "--batch"}, 0, true},
      {{"Work", "Stick", "--mode", "delete-copyall", "--batch"}, 0, true},
      {{"Work", "Stick", "--batch", "--no"}, 2, false},
  };
  for (const Case& c : cases) {
    CliWorld t;
    WriteFile(t.work_ + "/a.txt", "a");
    CliRun run = t.Sync(c.words);
    EXPECT_EQ(c.status, run.status) << c.words.back() << "\n" << run.out << t.errors_;
    EXPECT_EQ(c.copied, Exists(t.stick_ + "/a.txt")) << c.words.back();
  }
}

}  // namespace

TEST_F(CliSyncTest, LeftOutEntriesAreNamedOnStandardErrorAndChangeNothingElse) {
  WriteFile(work_ + "/a.txt", "a");
  WriteFile(work_ + "/.cache/c.txt", "c");
  WriteFile(tmp_.Join("outside/o.txt"), "o");
  ASSERT_EQ(0, symlink(tmp_.Join("outside").c_str(), (work_ + "/away").c_str()));
  ASSERT_EQ(0, symlink("missing", (stick_ + "/gone").c_str()));
  WriteFile(stick_ + "/old.txt", "old");
  CliRun run = Sync({"Work", "Stick", "--quiet"});
  EXPECT_EQ(0, run.status) << "left out is no failure: " << errors_;
  EXPECT_EQ(Counts("    1", "    1") + "Message\nSynchronize directories successful completed!\n\n",
            run.out);
  // The sender's lines come once its catalog is known to decide the copies,
  // after the recipient's; within a side in listing order.
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = errors_.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(errors_.substr(at, end - at));
  }
  ASSERT_EQ(3u, lines.size()) << errors_;
  EXPECT_EQ("velmar-cli: left out 'gone': a dangling link", lines[0]);
  std::sort(lines.begin() + 1, lines.end());
  EXPECT_EQ("velmar-cli: left out '.cache': a directory whose name begins with a dot", lines[1]);
  EXPECT_EQ("velmar-cli: left out 'away': a link to a directory", lines[2]);
  EXPECT_EQ("a", ReadFile(stick_ + "/a.txt"));
  EXPECT_FALSE(Exists(stick_ + "/.cache"));
  EXPECT_FALSE(Exists(stick_ + "/away"));
}

namespace {

/// Every entry below `root` by its path: a file's content, "/" for a directory.
std::map<std::string, std::string> Entries(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().filename().string().rfind(".velmar-", 0) == 0) continue;
    std::string relative = entry.path().lexically_relative(root).string();
    entries[relative] = entry.is_directory() ? "/" : ReadFile(entry.path().string());
  }
  return entries;
}

std::size_t FilesWith(const std::map<std::string, std::string>& entries, const std::string& text) {
  std::size_t n = 0;
  for (const auto& [path, content] : entries) n += content == text;
  return n;
}

/// "created overwritten deleted failed" of a summary line; "?" when it is none.
std::string SummaryCounts(const std::string& line) {
  static const std::regex kSummary(
      "Summary: (\\d+) created, (\\d+) overwritten, \\d+ kept, \\d+ declined, (\\d+) "
      "failed(, (\\d+) deleted)?(, \\d+ left out)? in \\d+\\.\\d s"
      "(, \\d+(\\.\\d)? [KMGT]?i?B(, \\d+(\\.\\d)? [KMGT]?i?B/s)?)?\\.\n?");
  std::smatch m;
  if (!std::regex_match(line, m, kSummary)) return "? " + line;
  return m[1].str() + " " + m[2].str() + " " + (m[5].matched ? m[5].str() : "0") + " " + m[3].str();
}

/// How many entries of the recipient differ from `before`: new ones and gone ones.
std::size_t Changes(const std::string& root, const std::map<std::string, std::string>& before) {
  std::size_t changed = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    changed += before.count(it->path().lexically_relative(root).string()) == 0;
  }
  for (const auto& [path, content] : before) changed += !Exists(root + "/" + path);
  return changed;
}

enum class Recipient { kEmpty, kOlder, kOther };

constexpr std::size_t kFiles = 1800;

struct StopCase {
  const char* what;
  std::vector<std::string> words;
  Recipient recipient;
  /// The kFiles files go into this many directories.
  int directories = 30;
};

const StopCase kStopCases[] = {
    {"quiet update", {"Work", "Stick", "--quiet", "--yes"}, Recipient::kOlder},
    {"quiet update, wide directories", {"Work", "Stick", "--quiet", "--yes"}, Recipient::kOlder, 2},
    {"copy-all offer", {"Work", "Stick", "--yes"}, Recipient::kEmpty},
    {"copyall", {"Work", "Stick", "--mode", "copyall", "--quiet", "--yes"}, Recipient::kOlder},
    {"delete-copyall", {"Work", "Stick", "--mode", "delete-copyall", "--yes"}, Recipient::kOther},
};

/// The sender's files, all "sender"; the recipient empty, with every other
/// file older, or with files of its own.
void MakeStopTrees(CliWorld& t, Recipient recipient, int directories) {
  const int files_each = static_cast<int>(kFiles) / directories;
  for (int d = 0; d < directories; ++d) {
    for (int f = 0; f < files_each; ++f) {
      std::string name = "/d" + std::to_string(d) + "/f" + std::to_string(f);
      WriteFile(t.work_ + name, "sender");
      if (recipient == Recipient::kOlder && f % 2 == 0) {
        WriteFile(t.stick_ + name, "older");
        struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, (t.stick_ + name).c_str(), times, 0);
      }
      if (recipient == Recipient::kOther) WriteFile(t.stick_ + "/r" + name, "other");
    }
  }
}

/// What a run changed in the recipient, from its entries before and after.
struct TreeChanges {
  unsigned created = 0;      ///< sender files that are new
  unsigned overwritten = 0;  ///< older files that hold the sender's now
  unsigned deleted = 0;      ///< files gone
  unsigned removed = 0;      ///< entries gone, directories too
};

TreeChanges ChangesOf(const std::map<std::string, std::string>& before,
                      const std::map<std::string, std::string>& after) {
  TreeChanges changes;
  for (const auto& [path, content] : after) {
    if (content != "sender") continue;
    auto old = before.find(path);
    if (old == before.end()) {
      ++changes.created;
    } else if (old->second == "older") {
      ++changes.overwritten;
    }
  }
  for (const auto& [path, content] : before) {
    if (after.count(path)) continue;
    ++changes.removed;
    changes.deleted += content != "/";
  }
  return changes;
}

/// One round of a stop test: the recipient's entries before the run, the
/// moment chosen, and the run's pid (not above 0 when it did not start).
struct StopRound {
  std::map<std::string, std::string> before;
  std::size_t moment = 0;
  pid_t pid = -1;
};

/// Makes the trees of `c`, starts its run and waits, bounded, until a
/// random number of the recipient's entries have come or gone: fewer than
/// any of the runs changes.
StopRound StartStopRound(CliWorld& t, const StopCase& c, std::mt19937& random) {
  StopRound round;
  MakeStopTrees(t, c.recipient, c.directories);
  round.before = Entries(t.stick_);
  round.moment = std::uniform_int_distribution<std::size_t>(1, kFiles / 2 - 1)(random);
  StartedSync run = StartSync(t, c.words);
  round.pid = run.pid;
  if (run.pid <= 0) return round;
  close(run.input);
  WaitFor([&] { return Changes(t.stick_, round.before) >= round.moment; });
  return round;
}

// SIGINT at a moment chosen by how far the run has come, in each mode that
// copies: the summary line, the stop line, the run log's block and the
// closing message all say what the trees show afterwards.
TEST_F(CliSyncTest, StopAtAnyMomentTellsWhatTheTreesShow) {
  const auto& cases = kStopCases;
  std::mt19937 random(20261226);
  int stopped_rounds = 0;
  int interrupted_rounds = 0;
  for (const StopCase& c : cases) {
    for (int round = 0; round < 3; ++round) {
      CliWorld t;
      StopRound started = StartStopRound(t, c, random);
      const auto& before = started.before;
      std::size_t moment = started.moment;
      pid_t pid = started.pid;
      ASSERT_GT(pid, 0);
      kill(pid, SIGINT);
      int status = WaitForProgram(pid);
      SCOPED_TRACE(std::string(c.what) + ", SIGINT after " + std::to_string(moment) +
                   " changes, exit " + std::to_string(status));
      std::string output = ReadFile(t.tmp_.Join("output.txt"));
      std::string errors = ReadFile(t.tmp_.Join("errors.txt"));
      ASSERT_TRUE(status == 130 || status == 0) << output << errors;
      bool stopped = status == 130;
      stopped_rounds += stopped;

      auto after = Entries(t.stick_);
      TreeChanges changes = ChangesOf(before, after);
      unsigned created = changes.created, overwritten = changes.overwritten;
      unsigned deleted = changes.deleted, removed = changes.removed;
      ASSERT_NE(std::string::npos, output.rfind("Summary: ")) << output;
      std::string summary = output.substr(output.rfind("Summary: "));
      EXPECT_EQ(std::to_string(created) + " " + std::to_string(overwritten) + " " +
                    std::to_string(deleted) + " 0",
                SummaryCounts(summary))
          << output << errors;
      std::string log = ReadFile(t.tmp_.Join("state/velmar/velmar.log"));
      EXPECT_NE(std::string::npos, log.find("\n" + summary)) << summary;
      if (!stopped) continue;
      EXPECT_NE(std::string::npos, errors.find("velmar-cli: stopped by SIGINT: " +
                                               std::to_string(created + overwritten) +
                                               " file(s) copied, no further copy started"))
          << errors;
      std::string closing =
          c.recipient == Recipient::kOther && FilesWith(after, "sender") == 0 && removed > 0
              ? "Synchronize directories was stopped!\n" + std::to_string(removed) +
                    " entries of the recipient were removed before the stop; nothing was copied."
              : "Synchronize directories was stopped!\n" + std::to_string(created + overwritten) +
                    " files were copied, 0 files could not be copied.";
      EXPECT_TRUE(StagedLeftovers(t.stick_).empty());
      // A stop after the last decision lets the run end as it would have.
      if (output.find("Synchronize directories was stopped!") == std::string::npos) continue;
      ++interrupted_rounds;
      EXPECT_NE(std::string::npos, output.find(closing)) << output;
      EXPECT_NE(std::string::npos, log.find("outcome: interrupted\n" + summary));
    }
  }
  // The moments must have met runs at work, not only runs already ended.
  EXPECT_GT(stopped_rounds, 0);
  EXPECT_GT(interrupted_rounds, 0);
}

/// Waits, bounded, until the tree at `root` has stopped changing: a killed
/// run's helper programs end a little after it.
std::map<std::string, std::string> SettledEntries(const std::string& root) {
  auto entries = Entries(root);
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto now = Entries(root);
    if (now == entries) break;
    entries = std::move(now);
  }
  return entries;
}

// SIGKILL at a moment chosen by how far the run has come, then the same
// command once more: the next run ends the work, and its summary, its log
// block, its closing message and its exit status say what it did to the
// trees the killed one left.
TEST_F(CliSyncTest, KillAtAnyMomentThenTheNextRunTellsWhatTheTreesShow) {
  std::mt19937 random(20270104);
  int killed_rounds = 0;
  for (const StopCase& c : kStopCases) {
    for (int round = 0; round < 2; ++round) {
      CliWorld t;
      StopRound started = StartStopRound(t, c, random);
      std::size_t moment = started.moment;
      pid_t pid = started.pid;
      ASSERT_GT(pid, 0);
      ASSERT_EQ(0, kill(pid, SIGKILL));
      int status = 0;
      ASSERT_EQ(pid, waitpid(pid, &status, 0));
      SCOPED_TRACE(std::string(c.what) + ", SIGKILL after " + std::to_string(moment) + " changes");
      // A run that had ended before the kill is no round of this test.
      if (!WIFSIGNALED(status)) continue;
      ASSERT_EQ(SIGKILL, WTERMSIG(status));
      ++killed_rounds;
      // A helper program of the killed run stops on its parent's death, and
      // removes what it staged as it goes; the next run starts after it.
      ASSERT_TRUE(WaitForGroupToEnd(pid, 10)) << "a helper program outlived the killed run";

      auto left = SettledEntries(t.stick_);
      CliRun next = t.Sync(c.words);
      auto after = Entries(t.stick_);
      EXPECT_EQ(0, next.status) << next.out << next.err;
      EXPECT_EQ(kFiles, FilesWith(after, "sender")) << "every sender file is there";
      EXPECT_TRUE(StagedLeftovers(t.stick_).empty())
          << ::testing::PrintToString(StagedLeftovers(t.stick_)) << next.out << next.err;
      TreeChanges changes = ChangesOf(left, after);
      bool emptied = c.recipient == Recipient::kOther;
      bool copy_all = c.words.size() > 3 && c.words[3] == "copyall";
      // The sender's files the killed run left, whatever they hold.
      auto there = static_cast<unsigned>(FilesWith(left, "sender") + FilesWith(left, "older"));
      auto theirs = static_cast<unsigned>(FilesWith(left, "other"));
      // Delete-and-copy-all deletes every file it finds and copies them all;
      // copy-all copies over each file that is there.
      if (emptied) changes = {kFiles, 0, there + theirs, 0};
      if (copy_all) changes = {static_cast<unsigned>(kFiles) - there, there, 0, 0};
      EXPECT_EQ(std::to_string(changes.created) + " " + std::to_string(changes.overwritten) + " " +
                    std::to_string(changes.deleted) + " 0",
                SummaryCounts(next.closing))
          << next.out << next.err;
      std::string log = ReadFile(t.tmp_.Join("state/velmar/velmar.log"));
      EXPECT_NE(std::string::npos, log.find("outcome: finished\n" + next.closing)) << log;
      // Into a recipient still without files the copy program copies all,
      // without a closing message of its own.
      if (!emptied && there > 0) {
        EXPECT_NE(std::string::npos, next.out.find("Synchronize directories successful completed!"))
            << next.out;
      }
    }
  }
  EXPECT_GT(killed_rounds, 0);
}

}  // namespace

namespace {

// A run killed with SIGKILL while it copies leaves its block in the run log:
// the head, and a line for each copy decided up to its last written batch.
TEST_F(CliSyncTest, KilledRunLeavesItsBlockInTheLog) {
  WriteFile(stick_ + "/own.txt", "own");
  std::string log_path = tmp_.Join("state/velmar/velmar.log");
  // Copies are logged as their batch lands, so a run on a quick machine may
  // end before the kill: then again, on a tree with four times as many new
  // files, in a fresh log.
  int status = 0;
  bool listed = false;
  for (int directories = 40, first = 0; directories <= 2560;
       first = directories, directories *= 4) {
    for (int d = first; d < directories; ++d) {
      for (int f = 0; f < 100; ++f)
        WriteFile(work_ + "/d" + std::to_string(d) + "/f" + std::to_string(f), "sender");
    }
    std::filesystem::remove(log_path);
    StartedSync run = StartSync(*this, {"Work", "Stick", "--quiet", "--yes"});
    ASSERT_GT(run.pid, 0);
    close(run.input);
    listed = WaitFor([&] { return ReadFile(log_path).find("\ncreate\t") != std::string::npos; });
    ASSERT_EQ(0, kill(run.pid, SIGKILL));
    ASSERT_EQ(run.pid, waitpid(run.pid, &status, 0));
    if (WIFSIGNALED(status)) break;
  }
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed while it ran";
  ASSERT_TRUE(listed) << ReadFile(log_path);
  std::string log = ReadFile(log_path);
  EXPECT_EQ(0u, log.find("--- ")) << log.substr(0, 200);
  EXPECT_NE(std::string::npos, log.find("\nsender: Work " + work_ + "\nrecipient: Stick " + stick_ +
                                        "\nmode: datetime, subdirectories, quiet\n"));
  EXPECT_EQ(std::string::npos, log.find("outcome: ")) << "the run never ended";
  std::size_t lines = 0;
  for (std::size_t at = log.find("\ncreate\t"); at != std::string::npos;
       at = log.find("\ncreate\t", at + 1)) {
    std::size_t start = at + 8;
    std::string path = log.substr(start, log.find('\t', start) - start);
    ++lines;
    EXPECT_EQ("sender", ReadFile(work_ + "/" + path)) << path << " is a sender file";
  }
  EXPECT_GT(lines, 0u);
  EXPECT_EQ('\n', log.back()) << "whole lines only";
}

}  // namespace

namespace {

// Two runs that write the log at once, just below its rotation: no block and
// no line of the log before is lost, and each run's lines can be told apart.
TEST_F(CliSyncTest, TwoRunsAtOnceNearTheLogsRotationLoseNothing) {
  std::string work2 = Dir("work2");
  std::string stick2 = Dir("stick2");
  WriteFile(tmp_.Join("setup.def"), "Work=" + work_ + "\nStick=" + stick_ + "\nWork2=" + work2 +
                                        "\nStick2=" + stick2 + "\n");
  for (int f = 0; f < 150; ++f) {
    WriteFile(work_ + "/f" + std::to_string(f), "a");
    WriteFile(work2 + "/f" + std::to_string(f), "b");
  }
  WriteFile(stick_ + "/own", "own");
  WriteFile(stick2 + "/own", "own");
  std::string log = tmp_.Join("state/velmar/velmar.log");
  constexpr std::uint64_t kLimit = std::uint64_t{4} << 20;
  int overlapped = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const char* suffix : {"", ".1", ".2", ".3", ".4"}) fs::remove(log + suffix);
    fs::remove_all(stick_);
    fs::remove_all(stick2);
    WriteFile(stick_ + "/own", "own");
    WriteFile(stick2 + "/own", "own");
    // Full but for a few lines: the first batch of either run rotates it.
    std::string before(kLimit - 2000 - round * 300, 'x');
    before += '\n';
    WriteFile(log, before);
    setenv("TEMP", Dir("temp-a").c_str(), 1);
    StartedSync first = StartSync(*this, {"Work", "Stick", "--quiet", "--yes"});
    setenv("TEMP", Dir("temp-b").c_str(), 1);
    StartedSync second = StartSync(*this, {"Work2", "Stick2", "--quiet", "--yes"});
    close(first.input);
    close(second.input);
    EXPECT_EQ(0, WaitForProgram(first.pid));
    EXPECT_EQ(0, WaitForProgram(second.pid));
    std::string all;
    for (const char* suffix : {".4", ".3", ".2", ".1", ""}) all += ReadFile(log + suffix);
    EXPECT_EQ(1u, Count(all, before)) << "the log before is whole";
    EXPECT_EQ(2u, Count(all, "\noutcome: finished\n"));
    // Each run's 150 lines are there, each once, under its own head.
    EXPECT_NE(std::string::npos, all.find("\nsender: Work " + work_ + "\n"));
    EXPECT_NE(std::string::npos, all.find("\nsender: Work2 " + work2 + "\n"));
    EXPECT_EQ(300u, Count(all, "\ncreate\tf"));
    std::size_t first_head = all.find("\nsender: Work ");
    std::size_t second_head = all.find("\nsender: Work2 ");
    std::size_t first_end = all.find("\noutcome: ");
    if (std::max(first_head, second_head) < first_end) ++overlapped;
  }
  std::printf("runs that wrote the log at the same time: %d of 3 rounds\n", overlapped);
}

}  // namespace

namespace {

// An old run's folder that cannot be removed (a read-only folder in it, the
// run made by its owner, who cannot unlink there) fails the run: its failure
// names the recipient, the summary counts it, and the exit status says so.
TEST_F(CliSyncTest, VersionsFolderThatCannotBePrunedFailsTheRun) {
  constexpr uid_t kOther = 65534;
  if (getuid() != 0 || !Exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "skipped: needs root and setpriv to run as uid 65534";
  std::string versions = stick_ + "/.velmar-versions";
  WriteFile(versions + "/settings", "keep=1\n");
  WriteFile(versions + "/2020-01-01 00-00-00/locked/f", "old");
  WriteFile(versions + "/2020-01-02 00-00-00/g", "old");
  WriteFile(work_ + "/a.txt", "new");
  for (const auto& entry : fs::recursive_directory_iterator(tmp_.path()))
    ASSERT_EQ(0, lchown(entry.path().c_str(), kOther, kOther)) << entry.path();
  ASSERT_EQ(0, chown(tmp_.path().c_str(), kOther, kOther));
  ASSERT_EQ(0, chmod((versions + "/2020-01-01 00-00-00/locked").c_str(), 0555));

  std::string cli = platform::ProgramDirectory() + "/velmar-cli";
  // A build below a home closed to others (root's, say) cannot be run as them.
  ProgramRun probe = RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                 "--clear-groups", "/usr/bin/test", "-x", cli},
                                "", "/");
  if (probe.status != 0) GTEST_SKIP() << "skipped: uid 65534 cannot run " << cli;
  CliRun run;
  static_cast<ProgramRun&>(run) =
      RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                  "/usr/bin/env", "-u", "XDG_RUNTIME_DIR", "HOME=" + tmp_.path(), cli, "--setup",
                  tmp_.Join("setup.def"), "sync", "Work", "Stick", "--batch"},
                 "", tmp_.path());
  SplitClosingLine(&run);
  chmod((versions + "/2020-01-01 00-00-00/locked").c_str(), 0755);
  EXPECT_EQ(3, run.status) << run.out << run.err;
  EXPECT_EQ("new", ReadFile(stick_ + "/a.txt"));
  EXPECT_NE(std::string::npos, run.err.find("velmar-cli: cannot empty '" + stick_ + "': "))
      << run.err;
  EXPECT_NE(std::string::npos, run.closing.find(", 1 failed in ")) << run.closing;
  std::string log = ReadFile(tmp_.Join("state/velmar/velmar.log"));
  EXPECT_NE(std::string::npos, log.find("outcome: finished with failures\n")) << log;
}

}  // namespace
