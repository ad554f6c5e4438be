// deltree and xcopy stopped by a signal to their process group: no further
// removal or copy, no staged file left, one line on standard error, exit
// status 128 + the signal's number.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Stopped {
  int status = -1;  ///< the exit status; -1 when the program did not exit on its own
  std::string errors;
};

/// Runs velmar_paused_tool with `arguments` in a process group of its own,
/// waits until it pauses (it makes `ready`), signals the group, and waits.
Stopped RunAndSignal(const std::vector<std::string>& arguments, const std::string& ready,
                     const std::string& errors_file, int signal) {
  std::vector<std::string> words = {platform::ProgramDirectory() + "/velmar_paused_tool"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  char locale[] = "LC_ALL=C";
  char* env[] = {locale, nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errors_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  pid_t pid = -1;
  Stopped result;
  int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  EXPECT_EQ(0, spawned);
  if (spawned != 0) return result;

  for (int i = 0; i < 2000 && !Exists(ready); ++i) usleep(5000);
  EXPECT_TRUE(Exists(ready)) << "never paused";
  kill(-pid, signal);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.errors = ReadFile(errors_file);
  return result;
}

/// Entries below `root`, and those among them that are staged copies.
int CountEntries(const std::string& root, int* staged = nullptr) {
  int count = 0;
  if (staged) *staged = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    ++count;
    std::string name = it->path().filename().string();
    if (staged && name.rfind(".velmar-", 0) == 0) ++*staged;
  }
  return count;
}

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
const char* kStopSignalNames[] = {"SIGINT", "SIGTERM", "SIGHUP"};

}  // namespace

TEST(DeltreeStop, ASignalStopsTheRemovalAtOnce) {
  for (int i = 0; i < 3; ++i) {
    ScopedTempDir tmp;
    std::string target = tmp.Join("target");
    for (int d = 0; d < 3; ++d)
      for (int f = 0; f < 100; ++f)
        WriteFile(target + "/d" + std::to_string(d) + "/f" + std::to_string(f), "x");

    // Paused before the 100th removal: 99 are done, the 100th never starts.
    Stopped run = RunAndSignal({"deltree", "remove", "100", tmp.Join("ready"), "/Y", target + "/."},
                               tmp.Join("ready"), tmp.Join("errors"), kStopSignals[i]);
    EXPECT_EQ(128 + kStopSignals[i], run.status) << kStopSignalNames[i];
    EXPECT_EQ(std::string("deltree: stopped by ") + kStopSignalNames[i] +
                  ": 99 entries removed, the rest of " + target + " was left as it is.\n",
              run.errors);
    EXPECT_EQ(303 - 99, CountEntries(target)) << kStopSignalNames[i];
  }
}

TEST(XcopyStop, ASignalDuringABatchLeavesNoStagedFile) {
  for (int i = 0; i < 3; ++i) {
    ScopedTempDir tmp;
    std::string source = tmp.Join("source");
    std::string target = tmp.Join("target");
    for (int d = 0; d < 3; ++d)
      for (int f = 0; f < 200; ++f)
        WriteFile(source + "/d" + std::to_string(d) + "/f" + std::to_string(f), "content");
    mkdir(target.c_str(), 0755);

    // Paused before the 300th new file: a batch is staged, another in flight.
    Stopped run = RunAndSignal({"xcopy", "create", "300", tmp.Join("ready"), "/V", "/E", "/H", "/R",
                                "/-Y", source + "/*.*", target + "/*.*"},
                               tmp.Join("ready"), tmp.Join("errors"), kStopSignals[i]);
    EXPECT_EQ(128 + kStopSignals[i], run.status) << kStopSignalNames[i];
    std::smatch line;
    std::regex expected(
        std::string("xcopy: stopped by ") + kStopSignalNames[i] +
        ": ([0-9]+) File\\(s\\) copied, ([0-9]+) staged copies removed, the rest of " + source +
        " was not copied.\n");
    ASSERT_TRUE(std::regex_match(run.errors, line, expected)) << run.errors;
    int copied = std::stoi(line[1]);
    int removed = std::stoi(line[2]);
    EXPECT_EQ(299, copied + removed) << run.errors;
    int staged = 0;
    int files = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(target, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      ++files;
      EXPECT_EQ("content", ReadFile(it->path())) << it->path();
    }
    CountEntries(target, &staged);
    EXPECT_EQ(0, staged) << "staged copies are removed";
    EXPECT_EQ(copied, files);
  }
}

namespace {

/// What became of a program whose parent was killed under it.
struct Orphaned {
  bool parent_killed = false;  ///< the parent is gone, by SIGKILL
  int status = -1;             ///< the program's exit status; -1: not an exit
  std::string errors;
};

/// Starts velmar_paused_tool with `arguments` the way velmar-cli starts its
/// programs, from a parent tied to them; once it pauses, kills the parent.
/// A process of ours in between adopts the orphan to learn how it ends.
Orphaned KillTheParent(const std::vector<std::string>& arguments, const ScopedTempDir& tmp) {
  std::string ready = tmp.Join("ready");
  std::string errors = tmp.Join("errors");
  std::string report = tmp.Join("report");
  pid_t adopter = fork();
  if (adopter == 0) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t parent = fork();
    if (parent == 0) {
      int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 2);
      platform::TieStartedProgramsToThisProcess();
      std::vector<std::string> words = {platform::ProgramDirectory() + "/velmar_paused_tool"};
      words.insert(words.end(), arguments.begin(), arguments.end());
      if (!platform::StartHidden(words, platform::Wait::kNo).started) _exit(1);
      for (;;) pause();
    }
    for (int i = 0; i < 2000 && !Exists(ready); ++i) usleep(5000);
    kill(parent, SIGKILL);
    int status = 0;
    waitpid(parent, &status, 0);
    std::ofstream out(report);
    out << (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 1 : 0) << ' ';
    // The orphan is ours now.
    pid_t program = waitpid(-1, &status, 0);
    out << (program > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1) << '\n';
    out.close();
    _exit(0);
  }
  Orphaned result;
  EXPECT_GT(adopter, 0);
  waitpid(adopter, nullptr, 0);
  EXPECT_TRUE(Exists(ready)) << "never paused";
  std::ifstream in(report);
  int killed = 0;
  in >> killed >> result.status;
  result.parent_killed = killed == 1;
  result.errors = ReadFile(errors);
  return result;
}

}  // namespace

// A killed velmar-cli leaves no deltree or xcopy32 running: each stops
// between two files as a SIGHUP would stop it, and leaves no staged file.
TEST(ToolStop, AProgramEndsWhenTheRunThatStartedItIsKilled) {
  {
    ScopedTempDir tmp;
    std::string target = tmp.Join("target");
    for (int f = 0; f < 100; ++f) WriteFile(target + "/d/f" + std::to_string(f), "x");
    Orphaned run =
        KillTheParent({"deltree", "remove", "50", tmp.Join("ready"), "/Y", target + "/."}, tmp);
    ASSERT_TRUE(run.parent_killed);
    EXPECT_EQ(128 + SIGHUP, run.status);
    EXPECT_EQ("deltree: stopped by SIGHUP: 49 entries removed, the rest of " + target +
                  " was left as it is.\n",
              run.errors);
    EXPECT_EQ(101 - 49, CountEntries(target)) << "d and its 100 files, less the 49 removed";
  }
  {
    ScopedTempDir tmp;
    std::string source = tmp.Join("source");
    std::string target = tmp.Join("target");
    for (int f = 0; f < 400; ++f) WriteFile(source + "/d/f" + std::to_string(f), "content");
    mkdir(target.c_str(), 0755);
    Orphaned run = KillTheParent({"xcopy", "create", "300", tmp.Join("ready"), "/V", "/E", "/H",
                                  "/R", "/-Y", source + "/*.*", target + "/*.*"},
                                 tmp);
    ASSERT_TRUE(run.parent_killed);
    EXPECT_EQ(128 + SIGHUP, run.status);
    std::regex expected(
        "xcopy: stopped by SIGHUP: ([0-9]+) File\\(s\\) copied, ([0-9]+) staged "
        "copies removed, the rest of " +
        source + " was not copied.\n");
    EXPECT_TRUE(std::regex_match(run.errors, expected)) << run.errors;
    int staged = 0;
    CountEntries(target, &staged);
    EXPECT_EQ(0, staged) << "staged copies are removed";
  }
}
