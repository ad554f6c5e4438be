// deltree and xcopy on their own, started as the synchronize command starts
// them: without a shell, standard input on /dev/null.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/copier.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/staging.h"
#include "tests/support/copy_faults.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

// Puts the tool's full path in front as argv[0], so the copy beside the test program runs and not
// one found through PATH. Waiting for the exit makes exit_status the tool's own. A failed start is
// recorded without ending the test, so callers still get a number to compare.
int RunTool(const std::string& name, std::vector<std::string> arguments) {
  std::string path = platform::ProgramDirectory() + "/" + name;
  arguments.insert(arguments.begin(), path);
  platform::StartResult result = platform::StartHidden(arguments, platform::Wait::kForExit);
  EXPECT_TRUE(result.started) << path;
  return result.exit_status;
}

// The "/." ending belongs to the accepted form: a bare directory is refused with status 2, as
// RefusesOtherCommandLines checks.
int Deltree(const std::string& directory) { return RunTool("deltree", {"/Y", directory + "/."}); }

int Xcopy(const std::string& source, const std::string& target, const char* name = "xcopy") {
  return RunTool(name, {"/V", "/E", "/H", "/R", "/-Y", source + "/*.*", target + "/*.*"});
}

// Uses lstat, so a link reports itself and not its target. The 0 for a missing path satisfies
// neither S_ISDIR, S_ISREG nor S_ISLNK, so callers need no separate existence check.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Whole seconds only, which is enough because the tests set times in whole seconds. The -1 for a
// missing path matches none of them.
std::int64_t MtimeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

// A link to an empty directory gives false, because ModeOf does not follow it. The entry check is
// reached only for a real directory.
bool IsEmptyDirectory(const std::string& path) {
  return S_ISDIR(ModeOf(path)) && !platform::DirectoryHasEntries(path);
}

}  // namespace

TEST(Deltree, EmptiesTheDirectoryAndKeepsIt) {
  ScopedTempDir tmp;
  std::string target = tmp.Join("target");
  WriteFile(target + "/a.txt", "a");
  WriteFile(target + "/.hidden", "h");
  WriteFile(target + "/sub/deeper/b.txt", "b");
  WriteFile(target + "/locked/c.txt", "c");
  chmod((target + "/locked/c.txt").c_str(), 0444);
  // Modes are lowered only after the contents exist. For a user other than root, 0555 on the
  // parent blocks unlinking c.txt, while the file's own 0444 does not matter to unlink, so deltree
  // has to get past the directory's mode.
  chmod((target + "/locked").c_str(), 0555);
  mkdir((target + "/empty").c_str(), 0755);
  // With the common umask of 022, a directory deleted and made again would come back as 0755, so
  // 0750 tells keeping from remaking.
  chmod(target.c_str(), 0750);

  EXPECT_EQ(0, Deltree(target));
  EXPECT_TRUE(IsEmptyDirectory(target));
  EXPECT_EQ(0750u, ModeOf(target) & 07777) << "the directory itself stays as it was";
}

TEST(Deltree, RemovesLinksNotWhatTheyPointTo) {
  ScopedTempDir tmp;
  std::string target = tmp.Join("target");
  std::string outside = tmp.Join("outside");
  WriteFile(outside + "/keep.txt", "keep");
  WriteFile(outside + "/dir/keep2.txt", "keep2");
  mkdir(target.c_str(), 0755);
  // Links to a directory, to a file and to nothing take different paths in a careless walk. The
  // ASSERTs matter: with no link in place the test would pass without proving anything.
  ASSERT_EQ(0, symlink(outside.c_str(), (target + "/to-dir").c_str()));
  ASSERT_EQ(0, symlink((outside + "/keep.txt").c_str(), (target + "/to-file").c_str()));
  ASSERT_EQ(0, symlink("/nonexistent/nowhere", (target + "/dangling").c_str()));

  EXPECT_EQ(0, Deltree(target));
  EXPECT_TRUE(IsEmptyDirectory(target));
  EXPECT_EQ("keep", ReadFile(outside + "/keep.txt"));
  EXPECT_EQ("keep2", ReadFile(outside + "/dir/keep2.txt"));
}

TEST(Deltree, DirectoryNamedByALinkIsEmptiedThroughIt) {
  // "LINK/." is the directory the link names, as the recipient's Path may be a link.
  ScopedTempDir tmp;
  WriteFile(tmp.Join("real/a.txt"), "a");
  ASSERT_EQ(0, symlink(tmp.Join("real").c_str(), tmp.Join("link").c_str()));
  EXPECT_EQ(0, Deltree(tmp.Join("link")));
  EXPECT_TRUE(IsEmptyDirectory(tmp.Join("real")));
  // ModeOf does not follow links, so this sees the link itself: the contents of "real" are gone,
  // but the name leading there must remain.
  EXPECT_TRUE(S_ISLNK(ModeOf(tmp.Join("link"))));
}

TEST(Deltree, PathWithSpacesAndQuotesIsOneArgument) {
  ScopedTempDir tmp;
  std::string target = tmp.Join("my \"quoted\" dir; rm -rf x");
  WriteFile(target + "/a b.txt", "a");
  // If the path were split at its spaces, "my" would be the first piece. This neighbour would then
  // lose its file.
  WriteFile(tmp.Join("my/keep.txt"), "keep");
  EXPECT_EQ(0, Deltree(target));
  EXPECT_TRUE(IsEmptyDirectory(target));
  EXPECT_EQ("keep", ReadFile(tmp.Join("my/keep.txt")));
}

TEST(Deltree, FailsWhenTheDirectoryIsMissing) {
  ScopedTempDir tmp;
  EXPECT_NE(0, Deltree(tmp.Join("missing")));
}

TEST(Deltree, RefusesOtherCommandLines) {
  ScopedTempDir tmp;
  std::string target = tmp.Join("target");
  WriteFile(target + "/a.txt", "a");
  // Each line departs from the accepted "/Y DIR/." in one way: arguments missing, switch in lower
  // case, wrong ending, one argument too many or the switch doubled.
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"/Y"},
      {target + "/."},
      {"/y", target + "/."},
      {"/Y", target},
      {"/Y", target + "/*.*"},
      {"/Y", target + "/.", "extra"},
      {"/Y", "/Y", target + "/."},
  };
  for (const auto& line : lines) {
    EXPECT_EQ(2, RunTool("deltree", line)) << ::testing::PrintToString(line);
  }
  // Most of the lines name the real directory, so the surviving file shows that a command line is
  // refused before anything is removed.
  EXPECT_EQ("a", ReadFile(target + "/a.txt"));
}

TEST(Xcopy, CopiesTheWholeTreeWithTimesAndModes) {
  for (const char* name : {"xcopy", "xcopy32"}) {
    // A fresh directory for each name: in a shared one the second run would find the files already
    // there, leave them alone under /-Y, and pass on the first run's work.
    ScopedTempDir tmp;
    std::string source = tmp.Join("source");
    std::string target = tmp.Join("target");
    WriteFile(source + "/a.txt", "alpha");
    WriteFile(source + "/.hidden", "hidden");
    WriteFile(source + "/sub/deeper/b.txt", "beta");
    WriteFile(source + "/readonly.txt", "ro");
    mkdir((source + "/empty").c_str(), 0700);
    mkdir(target.c_str(), 0755);
    chmod((source + "/readonly.txt").c_str(), 0444);
    chmod((source + "/a.txt").c_str(), 0640);
    chmod((source + "/sub").c_str(), 0750);  // not the mode a directory is made with
    SetMtime(source + "/a.txt", 889000000);
    SetMtime(source + "/sub/deeper/b.txt", 900000000);
    // Set last among the steps touching sub, since adding an entry updates a directory's time. The
    // copy meets the same rule: 910000000 can only survive if it is applied to the target's sub
    // after "deeper" has been made inside it.
    SetMtime(source + "/sub", 910000000);

    EXPECT_EQ(0, Xcopy(source, target, name)) << name;
    EXPECT_EQ("alpha", ReadFile(target + "/a.txt"));
    EXPECT_EQ("hidden", ReadFile(target + "/.hidden"));
    EXPECT_EQ("beta", ReadFile(target + "/sub/deeper/b.txt"));
    EXPECT_EQ("ro", ReadFile(target + "/readonly.txt"));
    EXPECT_TRUE(IsEmptyDirectory(target + "/empty"));
    EXPECT_EQ(0700u, ModeOf(target + "/empty") & 07777);
    EXPECT_EQ(0750u, ModeOf(target + "/sub") & 07777);
    EXPECT_EQ(0640u, ModeOf(target + "/a.txt") & 07777);
    EXPECT_EQ(0444u, ModeOf(target + "/readonly.txt") & 07777);
    EXPECT_EQ(889000000, MtimeOf(target + "/a.txt"));
    EXPECT_EQ(900000000, MtimeOf(target + "/sub/deeper/b.txt"));
    EXPECT_EQ(910000000, MtimeOf(target + "/sub"));
  }
}

TEST(Xcopy, WithoutATerminalExistingFilesAreLeftAlone) {
  ScopedTempDir tmp;
  std::string source = tmp.Join("source");
  std::string target = tmp.Join("target");
  WriteFile(source + "/same.txt", "new content");
  WriteFile(source + "/locked.txt", "new locked");
  WriteFile(source + "/fresh.txt", "fresh");
  WriteFile(target + "/same.txt", "old");
  WriteFile(target + "/locked.txt", "old locked");
  chmod((target + "/locked.txt").c_str(), 0444);
  // A time far in the past shows a rewrite or a touch of the file that a comparison of contents
  // alone could miss.
  SetMtime(target + "/same.txt", 800000000);

  // Leaving existing files alone counts as success, and /R does not overrule the unanswered
  // question for the read-only one. Only fresh.txt is new in the target, so only it arrives.
  EXPECT_EQ(0, Xcopy(source, target));
  EXPECT_EQ("old", ReadFile(target + "/same.txt")) << "/-Y with no terminal answers No";
  EXPECT_EQ(800000000, MtimeOf(target + "/same.txt"));
  EXPECT_EQ("old locked", ReadFile(target + "/locked.txt"));
  EXPECT_EQ("fresh", ReadFile(target + "/fresh.txt"));
}

TEST(Xcopy, OnATerminalYesReplacesAlsoAReadOnlyFile) {
  ScopedTempDir tmp;
  std::string source = tmp.Join("source");
  std::string target = tmp.Join("target");
  WriteFile(source + "/a.txt", "new a");
  WriteFile(source + "/b.txt", "new b");
  WriteFile(target + "/a.txt", "old a");
  WriteFile(target + "/b.txt", "old b");
  chmod((target + "/a.txt").c_str(), 0444);
  chmod((source + "/a.txt").c_str(), 0644);
  SetMtime(source + "/a.txt", 950000000);

  // O_NOCTTY keeps this terminal from becoming the test's own controlling terminal. The other side
  // can be opened only after grantpt and unlockpt, so both come before the program starts.
  int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(0, grantpt(terminal));
  ASSERT_EQ(0, unlockpt(terminal));
  std::string side = ptsname(terminal);
  // The answers wait in the terminal's input: Yes for the first file (in
  // listing order), No for the second.
  ASSERT_EQ(4, write(terminal, "y\nn\n", 4));
  ProgramStreams streams;
  streams.in = side;
  streams.in_terminal = true;
  pid_t pid = StartProgram({platform::ProgramDirectory() + "/xcopy", "/V", "/E", "/H", "/R", "/-Y",
                            source + "/*.*", target + "/*.*"},
                           streams);
  ASSERT_GT(pid, 0);
  int status = WaitForProgram(pid);
  // The test's end stays open until the program has ended; closing it earlier would hang up the
  // terminal while the questions are still being asked.
  close(terminal);

  EXPECT_EQ(0, status);
  std::string a = ReadFile(target + "/a.txt");
  std::string b = ReadFile(target + "/b.txt");
  // Directory order depends on the file system, so either file may be asked about first. What must
  // hold is that exactly one was replaced: one Yes, one No.
  EXPECT_TRUE((a == "new a" && b == "old b") || (a == "old a" && b == "new b")) << a << ", " << b;
  // Only a.txt was given a special time and mode, so these are compared only when the Yes fell on
  // it. Its target began as 0444, so 0644 must have come from the source.
  if (a == "new a") {
    EXPECT_EQ(950000000, MtimeOf(target + "/a.txt"));
    EXPECT_EQ(0644u, ModeOf(target + "/a.txt") & 0777) << "the source's permission bits";
  }
}

TEST(Xcopy, LinksToDirectoriesAreNotFollowedOtherSpecialFilesSkipped) {
  ScopedTempDir tmp;
  std::string source = tmp.Join("source");
  std::string target = tmp.Join("target");
  WriteFile(tmp.Join("outside/secret.txt"), "outside");
  WriteFile(source + "/real.txt", "real");
  mkdir(target.c_str(), 0755);
  ASSERT_EQ(0, symlink(tmp.Join("outside").c_str(), (source + "/to-dir").c_str()));
  // This link points back at the tree being copied; following it would descend into the same
  // directory again and again.
  ASSERT_EQ(0, symlink(source.c_str(), (source + "/loop").c_str()));
  ASSERT_EQ(0, symlink((source + "/real.txt").c_str(), (source + "/to-file").c_str()));
  ASSERT_EQ(0, symlink("/nonexistent/nowhere", (source + "/dangling").c_str()));
  // Opening a FIFO for reading blocks until a writer appears, so the copy has to recognise it by
  // type before opening it.
  ASSERT_EQ(0, mkfifo((source + "/pipe").c_str(), 0644));

  EXPECT_EQ(0, Xcopy(source, target));
  EXPECT_FALSE(Exists(target + "/to-dir"));
  EXPECT_FALSE(Exists(target + "/loop"));
  EXPECT_FALSE(Exists(target + "/dangling"));
  EXPECT_FALSE(Exists(target + "/pipe"));
  EXPECT_EQ("real", ReadFile(target + "/to-file"));
  EXPECT_TRUE(S_ISREG(ModeOf(target + "/to-file"))) << "a link to a file copies its content";
}

// Standard error of one xcopy32 run, and its exit status.
int XcopyNaming(const std::string& source, const std::string& target, const std::string& errors) {
  // StartHidden would leave the child the test's own standard error, so this run goes through
  // StartProgram, which can send it to a file.
  ProgramStreams streams;
  streams.err = errors;
  return WaitForProgram(StartProgram({platform::ProgramDirectory() + "/xcopy32", "/V", "/E", "/H",
                                      "/R", "/-Y", source + "/*.*", target + "/*.*"},
                                     streams));
}

TEST(Xcopy, NamesEachEntryItLeavesOutOnStandardErrorAsTheScanDoes) {
  // The expected lines are the English ones. LC_ALL and LC_MESSAGES take precedence over LANG, so
  // both are cleared for "C" to take effect.
  setenv("LANG", "C", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  ScopedTempDir tmp;
  std::string source = tmp.Join("source");
  std::string target = tmp.Join("target");
  WriteFile(tmp.Join("outside/secret.txt"), "outside");
  WriteFile(source + "/real.txt", "real");
  WriteFile(source + "/.dot/inner.txt", "copied: xcopy takes dot directories too");
  ASSERT_EQ(0, symlink(tmp.Join("outside").c_str(), (source + "/to-dir").c_str()));
  ASSERT_EQ(0, symlink("real.txt", (source + "/to-file").c_str()));
  ASSERT_EQ(0, symlink("nowhere", (source + "/.dot/dangling").c_str()));
  ASSERT_EQ(0, mkfifo((source + "/pipe").c_str(), 0644));

  EXPECT_EQ(0, XcopyNaming(source, target, tmp.Join("errors.txt"))) << "leaving out is no failure";
  std::istringstream errors(ReadFile(tmp.Join("errors.txt")));
  // A set, because the order of the lines follows the directory listing. Comparing the whole set
  // also proves that nothing is said about real.txt, the link to it or the .dot directory.
  std::set<std::string> lines;
  for (std::string line; std::getline(errors, line);) lines.insert(line);
  EXPECT_EQ((std::set<std::string>{
                "xcopy32: left out '" + source + "/.dot/dangling': a dangling link",
                "xcopy32: left out '" + source + "/pipe': a special file (FIFO)",
                "xcopy32: left out '" + source + "/to-dir': a link to a directory",
            }),
            lines);
  EXPECT_EQ("real", ReadFile(target + "/to-file"));
  EXPECT_TRUE(Exists(target + "/.dot/inner.txt"));
}

TEST(Xcopy, PathWithSpacesAndQuotesIsOneArgument) {
  ScopedTempDir tmp;
  std::string source = tmp.Join("the \"sender\" $HOME `x`");
  std::string target = tmp.Join("the recipient's *dir*");
  WriteFile(source + "/a file.txt", "a");
  mkdir(target.c_str(), 0755);
  EXPECT_EQ(0, Xcopy(source, target));
  EXPECT_EQ("a", ReadFile(target + "/a file.txt"));
}

TEST(Xcopy, FailsWhenAFileCannotBeCopied) {
  ScopedTempDir tmp;
  std::string source = tmp.Join("source");
  std::string target = tmp.Join("target");
  WriteFile(source + "/sub/a.txt", "a");
  WriteFile(source + "/b.txt", "b");
  // The source has a directory "sub" where the target has a file, so sub/a.txt has nowhere to go.
  // The run must still copy b.txt and then report 5, distinct from the 4 of a refused command
  // line.
  WriteFile(target + "/sub", "a file where the directory goes");
  EXPECT_EQ(5, Xcopy(source, target));
  EXPECT_EQ("b", ReadFile(target + "/b.txt")) << "the rest is still copied";
}

TEST(Xcopy, RefusesOtherCommandLinesAndCyclicCopies) {
  ScopedTempDir tmp;
  std::string source = tmp.Join("source");
  std::string target = tmp.Join("target");
  WriteFile(source + "/a.txt", "a");
  mkdir(target.c_str(), 0755);
  // The last two lines are the cyclic ones: a target equal to the source, and a target below it,
  // where the copy would feed on its own output. The line before them names a source that does not
  // exist.
  const std::vector<std::vector<std::string>> lines = {
      {},
      {source + "/*.*", target + "/*.*"},
      {"/V", "/E", "/H", "/R", "/Y", source + "/*.*", target + "/*.*"},
      {"/E", "/V", "/H", "/R", "/-Y", source + "/*.*", target + "/*.*"},
      {"/V", "/E", "/H", "/R", "/-Y", source, target},
      {"/V", "/E", "/H", "/R", "/-Y", source + "/*.*"},
      {"/V", "/E", "/H", "/R", "/-Y", source + "/*.*", target + "/*.*", "x"},
      {"/V", "/E", "/H", "/R", "/-Y", tmp.Join("missing/*.*"), target + "/*.*"},
      {"/V", "/E", "/H", "/R", "/-Y", source + "/*.*", source + "/*.*"},
      {"/V", "/E", "/H", "/R", "/-Y", source + "/*.*", source + "/inner/*.*"},
  };
  for (const auto& line : lines) {
    EXPECT_EQ(4, RunTool("xcopy", line)) << ::testing::PrintToString(line);
  }
  // Checked after all lines have run: a refusal must come before the first file is copied or the
  // inner directory is filled.
  EXPECT_FALSE(platform::DirectoryHasEntries(target));
  EXPECT_FALSE(Exists(source + "/inner/a.txt"));
}

/// The names of the staging pattern in `directory`.
std::set<std::string> StagingNamesIn(const std::string& directory) {
  // The iterator throws when the directory does not exist, so callers must make it first.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (platform::IsStagingName(name)) names.insert(name);
  }
  return names;
}

TEST(Xcopy, StagedCopiesOfAnInterruptedRunAreNotCopied) {
  ScopedTempDir tmp;
  std::string source = tmp.Join("source");
  std::string target = tmp.Join("target");
  // A run killed while staging into the source tree leaves its staged copies.
  WriteFile(tmp.Join("big"), std::string(std::size_t{4} << 20, 'b'));
  // Brings "sub" into being before the fork, so the parent can list it at once while the child is
  // still starting.
  WriteFile(source + "/sub/keep", "");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::FileCopier copier(nullptr, 1, platform::CopyFaults());
    // The stall is set at 1 MiB of a 4 MiB file, so the child is held in the middle of the copy
    // and its staged file is still there when the kill comes.
    platform::InjectCopyStallAfter(1L << 20);
    copier.StageBelow(tmp.Join("big"), source, "sub/big", 0, nullptr);
    // _exit skips the exit handlers and buffered output inherited from the test process, which
    // belong to the parent.
    _exit(0);
  }
  // Polls up to 1000 times 10 ms, about ten seconds, for the staged file to appear.
  for (int i = 0; i < 1000 && StagingNamesIn(source + "/sub").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(0, kill(child, SIGKILL));
  // Collecting the child makes sure it is dead before the tree is read, and leaves no zombie for
  // ZombieChildren to count in a later test.
  ASSERT_EQ(child, waitpid(child, nullptr, 0));
  std::set<std::string> staged = StagingNamesIn(source + "/sub");
  ASSERT_EQ(1u, staged.size());
  // With the placeholder gone, "sub" holds only the staged file, so an empty target/sub proves
  // that it was the one thing left out.
  std::filesystem::remove(source + "/sub/keep");
  // Names that only look alike are files of the tree, and so is a file of
  // the very pattern that no run made.
  for (const char* name :
       {".velmar-0123456789abcdef.tmp.txt", ".velmar-0123456789ABCDEF.tmp", ".velmar-0123.tmp",
        "velmar-0123456789abcdef.tmp", ".velmar-0123456789abcdef.tmp"})
    WriteFile(source + "/" + name, name);
  mkdir(target.c_str(), 0755);

  EXPECT_EQ(0, Xcopy(source, target));
  EXPECT_FALSE(Exists(target + "/sub/" + *staged.begin()));
  EXPECT_TRUE(IsEmptyDirectory(target + "/sub"));
  for (const char* name :
       {".velmar-0123456789abcdef.tmp.txt", ".velmar-0123456789ABCDEF.tmp", ".velmar-0123.tmp",
        "velmar-0123456789abcdef.tmp", ".velmar-0123456789abcdef.tmp"})
    EXPECT_EQ(name, ReadFile(target + "/" + name));
}

TEST(Xcopy, MakesAMissingTargetDirectory) {
  ScopedTempDir tmp;
  WriteFile(tmp.Join("source/a.txt"), "a");
  EXPECT_EQ(0, Xcopy(tmp.Join("source"), tmp.Join("new")));
  EXPECT_EQ("a", ReadFile(tmp.Join("new/a.txt")));
}

namespace {

// Children of this process that have ended but were not collected.
int ZombieChildren() {
  // In /proc/PID/stat the name stands in parentheses and may itself contain spaces or ")", so
  // parsing starts after the last one. From "412 (a) b) Z 400" that leaves "Z 400": state Z,
  // parent 400. Text without ")" is no process line and is skipped.
  int zombies = 0;
  std::string me = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string stat = ReadFile(entry.path().string() + "/stat");
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state, parent;
    fields >> state >> parent;
    if (parent == me && state == "Z") ++zombies;
  }
  return zombies;
}

}  // namespace

TEST(StartHidden, FindsTheToolsBesideTheProgramFirst) {
  EXPECT_EQ(platform::ProgramDirectory() + "/deltree", platform::FindProgram("deltree"));
  EXPECT_EQ(platform::ProgramDirectory() + "/xcopy32", platform::FindProgram("xcopy32"));
  EXPECT_EQ("", platform::FindProgram("velmar-no-such-program"));
  EXPECT_EQ("", platform::FindProgram("../bin/deltree")) << "a bare name only";
  // Stays set for later tests in the same process, whose shells find readlink, ps and sleep
  // through it.
  setenv("PATH", "/usr/bin:/bin", 1);
  EXPECT_EQ("/usr/bin/true", platform::FindProgram("true"));
}

TEST(StartHidden, ReportsAProgramThatCannotBeExecuted) {
  ScopedTempDir tmp;
  WriteFile(tmp.Join("not-executable"), "#!/bin/sh\nexit 0\n");
  for (const std::string& path : {tmp.Join("missing"), tmp.Join("not-executable"), tmp.path()}) {
    // Both ways of starting must report the failure; with kNo no exit status would ever tell the
    // caller.
    for (platform::Wait wait : {platform::Wait::kNo, platform::Wait::kForExit}) {
      EXPECT_FALSE(platform::StartHidden({path}, wait).started) << path;
    }
  }
  // Starts that failed must not be remembered as programs to wait for, or as failed ones.
  EXPECT_EQ(0, platform::WaitForStartedPrograms());
}

TEST(StartHidden, WaitsForExitAndReadsTheStatus) {
  platform::StartResult result =
      platform::StartHidden({"/bin/sh", "-c", "exit 7"}, platform::Wait::kForExit);
  EXPECT_TRUE(result.started);
  EXPECT_EQ(7, result.exit_status);
  result = platform::StartHidden({"/bin/sh", "-c", "kill -9 $$"}, platform::Wait::kForExit);
  // A program ended by a signal has no exit code; -1 keeps it apart from the codes 0 to 255.
  EXPECT_EQ(-1, result.exit_status);
}

TEST(StartHidden, InputAndOutputAreDevNullErrorsOursInASessionOfItsOwn) {
  ScopedTempDir tmp;
  // Ours alone, not passed on; high enough not to meet the shell's own pipes.
  int original = open("/dev/null", O_RDONLY);
  // F_DUPFD takes the lowest free number from 50 up and leaves close-on-exec off, so a plain fork
  // and exec would pass it on. The "closed" read below therefore shows that StartHidden keeps it
  // back.
  int extra = fcntl(original, F_DUPFD, 50);
  close(original);
  ASSERT_GE(extra, 50);
  std::string n = std::to_string(extra);
  // The links are read before any redirection, so they show the shell's own streams.
  std::string script =
      "a=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2);"
      " b=$(if [ -e /proc/$$/fd/" +
      n +
      " ]; then echo open; else echo closed; fi);"
      " c=$(ps -o sid= -p $$ | tr -d ' ');"
      " printf '%s\\n%s\\n%s\\n' \"$a\" \"$b\" \"$c\" > '" +
      tmp.Join("out.txt") + "'";
  platform::StartResult result =
      platform::StartHidden({"/bin/sh", "-c", script}, platform::Wait::kForExit);
  close(extra);
  ASSERT_TRUE(result.started);
  // The script writes five lines: the targets of descriptors 0, 1 and 2, then "open" or "closed",
  // then the session id. The reads below depend on that order.
  std::istringstream lines(ReadFile(tmp.Join("out.txt")));
  std::string line;
  for (int i = 0; i < 2; ++i) {
    std::getline(lines, line);
    EXPECT_EQ("/dev/null", line);
  }
  // Standard error is ours: what a helper program says went wrong reaches the user.
  char ours[256] = {};
  // readlink adds no terminating zero; the cleared array and the size less one provide it.
  ASSERT_GT(readlink("/proc/self/fd/2", ours, sizeof ours - 1), 0);
  std::getline(lines, line);
  EXPECT_EQ(ours, line);
  std::getline(lines, line);
  EXPECT_EQ("closed", line);
  std::getline(lines, line);
  EXPECT_FALSE(line.empty());
  EXPECT_NE(std::to_string(getsid(0)), line) << "a session of its own";
}

TEST(StartHidden, BackgroundProgramsAreReapedAndAwaited) {
  ASSERT_TRUE(platform::StartHidden({"/bin/sh", "-c", "exit 0"}, platform::Wait::kNo).started);
  ASSERT_TRUE(platform::StartHidden({"/bin/sh", "-c", "exit 3"}, platform::Wait::kNo).started);
  // Nobody waits, yet no zombie stays.
  for (int i = 0; i < 100 && ZombieChildren() > 0; ++i) usleep(10000);
  // The loop above also ends while a child is still running, since that is no zombie yet. This
  // pause gives such a child time to finish before the explicit reaping.
  usleep(100000);
  platform::ReapFinishedPrograms();
  EXPECT_EQ(0, ZombieChildren());
  // Both children have been collected by now, so the failure must have been remembered at reaping.
  // The result counts failed programs: exit 0 and exit 3 give 1, not 3.
  EXPECT_EQ(1, platform::WaitForStartedPrograms()) << "one of the two failed";

  ScopedTempDir tmp;
  std::string done = tmp.Join("done");
  ASSERT_TRUE(
      platform::StartHidden({"/bin/sh", "-c", "sleep 0.3; : > '" + done + "'"}, platform::Wait::kNo)
          .started);
  // The shell sleeps 0.3 s first, so a missing file shows that kNo returned without waiting.
  EXPECT_FALSE(Exists(done));
  // Zero also shows that the failure reported by the earlier call is not counted again.
  EXPECT_EQ(0, platform::WaitForStartedPrograms());
  EXPECT_TRUE(Exists(done));
}
