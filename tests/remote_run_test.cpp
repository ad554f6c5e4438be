// Runs with an entry on another machine, over the tests' own sshd: each must
// leave the trees, print the lines and end as the same run between two local
// directories does; and each fault must end it with a clear message.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/program_run.h"
#include "tests/support/ssh_server.h"
#include "tests/support/sync_world.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string Cli() { return platform::ProgramDirectory() + "/velmar-cli"; }

/// The run's output with its timing and the far side's name taken out, so
/// that a remote run's reads as the local one's.
std::string Comparable(std::string text, const std::string& root, const std::string& shown) {
  text = std::regex_replace(text, std::regex(" in [0-9.]+ s\\."), " in T s.");
  for (std::size_t at; (at = text.find(shown)) != std::string::npos;)
    text.replace(at, shown.size(), root);
  text = std::regex_replace(text, std::regex("\\nFar(Work|Stick)/"), "\n$1/");
  return text;
}

/// Two trees, a sender and a recipient, in a directory of their own, and a
/// setup file that names them locally and through the test sshd.
struct RemoteWorld {
  explicit RemoteWorld(const SshServer& server) {
    const char* temp = std::getenv("TEMP");
    had_temp = temp != nullptr;
    if (temp) old_temp = temp;
    setenv("LANG", "C", 1);
    unsetenv("LC_ALL");
    setenv("TEMP", Dir("temp").c_str(), 1);
    setenv("XDG_STATE_HOME", Dir("state").c_str(), 1);
    setenv("VELMAR_SSH", server.SshCommand().c_str(), 1);
    setenv("VELMAR_REMOTE_CLI", Cli().c_str(), 1);
    Dir("work");
    Dir("stick");
    Dir("scratch");
    WriteFile(tmp.Join("setup.def"), "Work=" + tmp.Join("work") + ";\nStick=" +
                                         tmp.Join("stick") + ";\nFarWork=" + Far("work") +
                                         ";\nFarStick=" + Far("stick") + ";\n");
  }
  std::string Dir(const std::string& name) {
    std::string path = tmp.Join(name);
    mkdir(path.c_str(), 0755);
    return path;
  }
  std::string Far(const std::string& name) const {
    return std::string(SshServer::kHost) + ":" + tmp.Join(name);
  }
  ProgramRun Sync(std::vector<std::string> words, const std::string& input = "") {
    std::vector<std::string> line = {Cli(), "--setup", tmp.Join("setup.def"), "sync"};
    line.insert(line.end(), words.begin(), words.end());
    line.push_back("--no-progress");
    return RunProgram(line, input, tmp.Join("scratch"), 60);
  }
  ~RemoteWorld() {
    if (had_temp) {
      setenv("TEMP", old_temp.c_str(), 1);
    } else {
      unsetenv("TEMP");
    }
  }
  ScopedTempDir tmp;
  std::string old_temp;
  bool had_temp = false;
};

/// The sender's and the recipient's files before a run: something for every
/// decision (missing, newer, older, equal, bigger and smaller in size).
void FillTrees(const std::string& work, const std::string& stick) {
  WriteFile(work + "/new.txt", "new");
  WriteFile(work + "/deep/er/new.txt", "deeper");
  WriteFile(work + "/newer.txt", "sender newer, longer");
  WriteFile(stick + "/newer.txt", "older");
  WriteFile(work + "/older.txt", "sender older, but longer");
  WriteFile(stick + "/older.txt", "newer");
  WriteFile(work + "/same.txt", "same");
  WriteFile(stick + "/same.txt", "same");
  WriteFile(stick + "/only-there.txt", "stays");
  SetMtime(work + "/newer.txt", 1700000200);
  SetMtime(stick + "/newer.txt", 1700000100);
  SetMtime(work + "/older.txt", 1700000100);
  SetMtime(stick + "/older.txt", 1700000200);
  SetMtime(work + "/same.txt", 1700000000);
  SetMtime(stick + "/same.txt", 1700000000);
  SetMtime(work + "/new.txt", 1700000300);
  SetMtime(stick + "/only-there.txt", 1700000500);
  SetMtime(work + "/deep/er/new.txt", 1700000400);
  chmod((work + "/new.txt").c_str(), 0640);
}

struct TableCase {
  const char* what;
  std::vector<std::string> options;
  std::string input;  ///< answers of an asking run
  bool fill_recipient = true;
};

class RemoteTableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(RemoteTableTest, PushAndPullEqualTheLocalRun) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  const TableCase& c = GetParam();
  struct Direction {
    const char* sender;
    const char* recipient;
  };
  ProgramRun local;
  std::map<std::string, FileState> local_tree;
  for (Direction direction : {Direction{"Work", "Stick"}, Direction{"Work", "FarStick"},
                              Direction{"FarWork", "Stick"}}) {
    RemoteWorld world(server);
    FillTrees(world.tmp.Join("work"), world.tmp.Join("stick"));
    if (!c.fill_recipient) fs::remove_all(world.tmp.Join("stick"));
    if (!c.fill_recipient) world.Dir("stick");
    std::vector<std::string> words = {direction.sender, direction.recipient};
    words.insert(words.end(), c.options.begin(), c.options.end());
    ProgramRun run = world.Sync(words, c.input);
    std::string root = world.tmp.path();
    std::string out = Comparable(run.out, root, std::string(SshServer::kHost) + ":" + root);
    std::map<std::string, FileState> tree = SyncWorld::Files(world.tmp.Join("stick"));
    if (direction.recipient == std::string("Stick") && direction.sender == std::string("Work")) {
      local = run;
      local.out = out;
      local_tree = tree;
      ASSERT_EQ(0, local.status) << local.out << local.err;
      continue;
    }
    std::string label = std::string(c.what) + ": " + direction.sender + " to " + direction.recipient;
    EXPECT_EQ(local.status, run.status) << label << "\n" << run.err;
    EXPECT_EQ(local.out, out) << label;
    EXPECT_EQ(local.err, run.err) << label;
    EXPECT_EQ(local_tree, tree) << label;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RemoteTableTest,
    ::testing::Values(TableCase{"quiet datetime", {"--batch", "-v"}, ""},
                      TableCase{"quiet filesize", {"--batch", "-v", "--mode", "filesize"}, ""},
                      TableCase{"asking datetime", {"-v"}, "y\nn\ny\ny\ny\n"},
                      TableCase{"asking filesize", {"--mode", "filesize"}, "n\ny\ny\ny\n"},
                      TableCase{"dry run", {"--batch", "-n"}, ""},
                      TableCase{"no subdirectories", {"--batch", "--no-subdirs"}, ""},
                      TableCase{"into an empty recipient", {"--batch", "-v"}, "", false}));

}  // namespace

namespace {

struct FaultCase {
  const char* what;
  std::string entry;       ///< the far entry's Path
  std::string ssh;         ///< VELMAR_SSH, "" the server's
  std::string remote_cli;  ///< VELMAR_REMOTE_CLI
  std::string message;     ///< what the output must hold
};

TEST(RemoteFaultTest, EachConnectionFaultEndsTheRunWithItsMessage) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  RemoteWorld probe(server);
  std::string far_stick = probe.tmp.Join("stick");
  const FaultCase cases[] = {
      {"unknown host", "no-such-host.invalid:" + far_stick, "/usr/bin/ssh -o BatchMode=yes", "",
       "ErrorMessage\nCannot connect to no-such-host.invalid!\n(ssh: Could not resolve hostname "
       "no-such-host.invalid"},
      {"refused key", std::string(SshServer::kHost) + ":" + far_stick,
       "/usr/bin/ssh -F " + server.OtherKeyConfig(), "",
       "ErrorMessage\nCannot connect to velmar-test!\n("},
      {"no velmar-cli there", std::string(SshServer::kHost) + ":" + far_stick, "",
       "/nonexistent/velmar-cli",
       "ErrorMessage\nNo velmar-cli serve answers on velmar-test!\nPlease install velmar "
       "(velmar-cli) there, or name the program with --remote-cli PATH.\n("},
      {"missing path there", std::string(SshServer::kHost) + ":" + far_stick + "/missing", "",
       "", "Cannot find path: velmar-test:" + far_stick + "/missing !"},
      // Read by ssh as an option, it would name a configuration of the entry's making.
      {"an option for a host", "-F" + far_stick + ":" + far_stick, "", "",
       "Cannot find path: -F" + far_stick + ":"},
  };
  for (const FaultCase& c : cases) {
    RemoteWorld world(server);
    WriteFile(world.tmp.Join("work/a.txt"), "a");
    WriteFile(world.tmp.Join("setup.def"),
              "Work=" + world.tmp.Join("work") + ";\nRemote=" + c.entry + ";\n");
    if (!c.ssh.empty()) setenv("VELMAR_SSH", c.ssh.c_str(), 1);
    if (!c.remote_cli.empty()) setenv("VELMAR_REMOTE_CLI", c.remote_cli.c_str(), 1);
    ProgramRun run = world.Sync({"Work", "Remote", "--batch"});
    EXPECT_EQ(1, run.status) << c.what << "\n" << run.out << run.err;
    EXPECT_NE(std::string::npos, run.out.find(c.message)) << c.what << "\n" << run.out;
    EXPECT_TRUE(SyncWorld::Files(world.tmp.Join("stick")).empty()) << c.what;
  }
}

TEST(RemoteFaultTest, TwoRemoteEntriesAreRefused) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  RemoteWorld world(server);
  ProgramRun run = world.Sync({"FarWork", "FarStick", "--batch"});
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos,
            run.out.find("Cannot process this copy!\n\tSender and Recipient are both on other "
                         "machines; one must be on this one."))
      << run.out;
}

TEST(RemoteFaultTest, ASecondRunIntoTheFarRecipientIsBusy) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  RemoteWorld world(server);
  WriteFile(world.tmp.Join("work/a.txt"), "a");
  WriteFile(world.tmp.Join("stick/b.txt"), "b");
  // A run that waits at its first question holds the far lock meanwhile.
  int input = -1;
  ProgramStreams streams;
  streams.in_pipe = &input;
  streams.out = world.tmp.Join("first.txt");
  pid_t first = StartProgram(
      {Cli(), "--setup", world.tmp.Join("setup.def"), "sync", "Work", "FarStick", "--no-progress"},
      streams);
  for (int i = 0; i < 500 && ReadFile(world.tmp.Join("first.txt")).find("(y/n)") ==
                                 std::string::npos;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ProgramRun second = world.Sync({"Work", "FarStick", "--batch"});
  EXPECT_EQ(4, second.status) << second.out << second.err;
  EXPECT_NE(std::string::npos, second.out.find("Another synchronization of directories is running!"))
      << second.out;
  close(input);
  WaitForProgram(first, 30);
}

}  // namespace

namespace {

/// The processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = ReadFile(entry.path().string() + "/stat");
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}

/// The processes that hold a descriptor of `path` open: the serving side of
/// this test's run, among every other test's.
std::vector<pid_t> Holding(const std::string& path) {
  std::vector<pid_t> holders;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ignored;
    for (const auto& fd : fs::directory_iterator(entry.path() / "fd", ignored)) {
      std::error_code unreadable;
      if (fs::read_symlink(fd.path(), unreadable) == path) {
        holders.push_back(std::stoi(name));
        break;
      }
    }
  }
  return holders;
}

/// Staged copies left in `root`'s tree.
std::vector<std::string> StagedLeft(const std::string& root) {
  std::vector<std::string> staged;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = entry.path().filename();
    if (name.rfind(".velmar-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
      staged.push_back(entry.path());
  }
  return staged;
}

bool WaitUntil(const std::function<bool()>& done, int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 20) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

enum class Cut { kSsh, kFarCli, kNearKilled, kNearInterrupted };

struct CutCase {
  const char* what;
  Cut cut;
  bool push;
  int status;           ///< the near side's exit status; -1 killed
  std::string message;  ///< what its output holds
};

TEST(RemoteFaultTest, ACutRunLeavesNothingHalfLandedAndTheFarSideStops) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  const CutCase cases[] = {
      {"ssh killed, push", Cut::kSsh, true, 3, "connection to velmar-test lost"},
      {"ssh killed, pull", Cut::kSsh, false, 3, "connection to velmar-test lost"},
      {"far velmar-cli killed, push", Cut::kFarCli, true, 3, "connection to velmar-test lost"},
      {"far velmar-cli killed, pull", Cut::kFarCli, false, 3, "connection to velmar-test lost"},
      {"near side killed, push", Cut::kNearKilled, true, -1, ""},
      {"near side killed, pull", Cut::kNearKilled, false, -1, ""},
      {"near side interrupted, push", Cut::kNearInterrupted, true, 130, "stopped by SIGINT"},
  };
  for (const CutCase& c : cases) {
    RemoteWorld world(server);
    // A first file that lands, then one slow enough to be cut.
    WriteFile(world.tmp.Join("work/a-small.txt"), "small");
    WriteFile(world.tmp.Join("work/b-big.bin"), std::string(3 << 20, 'x'));
    WriteFile(world.tmp.Join("work/c-after.txt"), "after");
    WriteFile(world.tmp.Join("stick/old.txt"), "there");
    std::string far_root = world.tmp.Join(c.push ? "stick" : "work");
    std::string near_recipient = world.tmp.Join("stick");
    ProgramStreams streams;
    streams.out = world.tmp.Join("out.txt");
    streams.err = world.tmp.Join("err.txt");
    pid_t near = StartProgram({Cli(), "--setup", world.tmp.Join("setup.def"), "sync",
                               c.push ? "Work" : "FarWork", c.push ? "FarStick" : "Stick",
                               "--batch", "-v", "--no-progress", "--bwlimit", "512K"},
                              streams);
    std::vector<pid_t> far;
    ASSERT_TRUE(WaitUntil([&] { return !(far = Holding(far_root)).empty(); }, 10000)) << c.what;
    // Into the big file: its staged copy is there.
    std::string staging_root = c.push ? far_root : near_recipient;
    ASSERT_TRUE(WaitUntil([&] { return !StagedLeft(staging_root).empty(); }, 10000)) << c.what;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    switch (c.cut) {
      case Cut::kSsh:
        for (pid_t child : ChildrenOf(near)) kill(child, SIGKILL);
        break;
      case Cut::kFarCli:
        for (pid_t pid : far) kill(pid, SIGKILL);
        break;
      case Cut::kNearKilled:
        kill(near, SIGKILL);
        break;
      case Cut::kNearInterrupted:
        kill(near, SIGINT);
        break;
    }
    auto stopped_at = std::chrono::steady_clock::now();
    int status = WaitForProgram(near, 60);
    if (c.cut == Cut::kNearKilled) {
      // The far side sees its input end and stops within a second.
      EXPECT_TRUE(WaitUntil([&] { return Holding(far_root).empty(); }, 1000)) << c.what;
      EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::milliseconds(1500))
          << c.what;
    }
    std::string out = ReadFile(world.tmp.Join("out.txt")) + ReadFile(world.tmp.Join("err.txt"));
    EXPECT_EQ(c.status, status) << c.what << "\n" << out;
    EXPECT_NE(std::string::npos, out.find(c.message)) << c.what << "\n" << out;
    EXPECT_TRUE(WaitUntil([&] { return Holding(far_root).empty(); }, 5000)) << c.what;
    // Nothing half-landed: a target has its old content or its whole new one.
    std::string big = world.tmp.Join("stick/b-big.bin");
    if (Exists(big)) EXPECT_EQ(std::size_t{3} << 20, ReadFile(big).size()) << c.what;
    EXPECT_EQ("there", ReadFile(world.tmp.Join("stick/old.txt"))) << c.what;
    // What a killed side staged goes with the next run, which completes the tree.
    ProgramRun again = world.Sync({c.push ? "Work" : "FarWork", c.push ? "FarStick" : "Stick",
                                   "--batch"});
    EXPECT_EQ(0, again.status) << c.what << "\n" << again.out << again.err;
    EXPECT_EQ(std::vector<std::string>{}, StagedLeft(near_recipient)) << c.what << again.out;
    EXPECT_EQ(std::size_t{3} << 20, ReadFile(big).size()) << c.what;
  }
}

}  // namespace
