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
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/remote_protocol.h"
#include "platform/files.h"
#include "tests/support/program_run.h"
#include "tests/support/remote_world.h"
#include "tests/support/ssh_server.h"
#include "tests/support/sync_world.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// One row of the table below: the options and typed answers that a run gets, and whether its
// recipient starts with files in it. A row that leaves out the last field gets a filled recipient.
struct TableCase {
  const char* what;
  std::vector<std::string> options;
  std::string input;  ///< answers of an asking run
  bool fill_recipient = true;
};

class RemoteTableTest : public ::testing::TestWithParam<TableCase> {};

// The lambda prepares the trees of a world it is handed, so the runs being compared can start from
// the same content. A non-empty Skip() is the reason the server cannot be used, and it ends the
// test as skipped instead of failed.
TEST_P(RemoteTableTest, PushAndPullEqualTheLocalRun) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  const TableCase& c = GetParam();
  ExpectRemoteRunsEqualLocal(server, c.what, c.options, c.input, [&](RemoteWorld& world) {
    FillTrees(world.tmp.Join("work"), world.tmp.Join("stick"));
    // FillTrees fills both sides, so the empty-recipient row has to delete the stick afterwards
    // and make it again as a bare directory.
    if (c.fill_recipient) return;
    fs::remove_all(world.tmp.Join("stick"));
    world.Dir("stick");
  });
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RemoteTableTest,
    ::testing::Values(TableCase{"quiet datetime", {"--batch", "-v"}, ""},
                      TableCase{"quiet filesize", {"--batch", "-v", "--mode", "filesize"}, ""},
                      TableCase{"asking datetime", {"-v"}, "y\nn\ny\ny\ny\n"},
                      TableCase{"asking filesize", {"--mode", "filesize"}, "n\ny\ny\ny\n"},
                      TableCase{"dry run", {"--batch", "-n"}, ""},
                      TableCase{"no subdirectories", {"--batch", "--no-subdirs"}, ""},
                      TableCase{"checksum", {"--batch", "-v", "--checksum"}, ""},
                      TableCase{"into an empty recipient", {"--batch", "-v"}, "", false}));

}  // namespace

namespace {

// One way for the connection or the far entry to fail. Empty ssh and remote_cli fields leave the
// variables of that world as they are, so a row changes just the part it wants broken.
struct FaultCase {
  const char* what;
  std::string entry;       ///< the far entry's Path
  std::string ssh;         ///< VELMAR_SSH, "" the server's
  std::string remote_cli;  ///< VELMAR_REMOTE_CLI
  std::string message;     ///< what the output must hold
};

// Runs one push per fault and expects status 1 with the fault named on standard output. Messages
// that go on with words from ssh or a shell are cut at or soon after the opening bracket, because
// that wording is not this program's own.
TEST(RemoteFaultTest, EachConnectionFaultEndsTheRunWithItsMessage) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  // The table needs a real directory path before the loop builds its worlds. This one outlives the
  // loop, so in the missing path row it is the added "/missing" that cannot be found.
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
      {"missing path there", std::string(SshServer::kHost) + ":" + far_stick + "/missing", "", "",
       "Cannot find path: velmar-test:" + far_stick + "/missing !"},
      // Read by ssh as an option, it would name a configuration of the entry's making.
      {"an option for a host", "-F" + far_stick + ":" + far_stick, "", "",
       "Cannot find path: -F" + far_stick + ":"},
  };
  // A new world per row keeps the setup file and trees of one fault away from the next.
  for (const FaultCase& c : cases) {
    RemoteWorld world(server);
    WriteFile(world.tmp.Join("work/a.txt"), "a");
    // Replaces the world's setup file with just two entries, so that "Remote" can carry the broken
    // address of this row.
    WriteFile(world.tmp.Join("setup.def"),
              "Work=" + world.tmp.Join("work") + ";\nRemote=" + c.entry + ";\n");
    // Comes after the world is built and before the run starts, since the started program reads
    // its environment then. The last argument 1 replaces a value that is already set.
    if (!c.ssh.empty()) setenv("VELMAR_SSH", c.ssh.c_str(), 1);
    if (!c.remote_cli.empty()) setenv("VELMAR_REMOTE_CLI", c.remote_cli.c_str(), 1);
    ProgramRun run = world.Sync({"Work", "Remote", "--batch"});
    EXPECT_EQ(1, run.status) << c.what << "\n" << run.out << run.err;
    EXPECT_NE(std::string::npos, run.out.find(c.message)) << c.what << "\n" << run.out;
    EXPECT_TRUE(SyncWorld::Files(world.tmp.Join("stick")).empty()) << c.what;
  }
}

// Both entry names resolve to the far host here, and a run needs one end on this machine. The
// refusal must come as status 1 with the reason, not as a copy between two far sides.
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

// Keeps one run waiting at a question while a second one aims at the same far recipient. The
// second must give up with status 4, which sets a busy recipient apart from the status 1 of a
// connection fault.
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
  // Polls the output file up to 500 times, 20 ms apart, so about 10 seconds. The second run must
  // not start before the question shows, or it could reach the lock first.
  for (int i = 0;
       i < 500 && ReadFile(world.tmp.Join("first.txt")).find("(y/n)") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Uses --batch so that it cannot stop at a question of its own and hang the test.
  ProgramRun second = world.Sync({"Work", "FarStick", "--batch"});
  EXPECT_EQ(4, second.status) << second.out << second.err;
  EXPECT_NE(std::string::npos,
            second.out.find("Another synchronization of directories is running!"))
      << second.out;
  // Closing the pipe ends the first run's input and so its wait for an answer. It must come before
  // WaitForProgram, which would otherwise wait for a program that is waiting for this test.
  close(input);
  WaitForProgram(first, 30);
}

}  // namespace

namespace {

/// The processes that hold a descriptor of `path` open: the serving side of
/// this test's run, among every other test's.
std::vector<pid_t> Holding(const std::string& path) {
  std::vector<pid_t> holders;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    // Process directories in /proc have names made of digits alone; entries such as "self" or
    // "meminfo" are passed over.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ignored;
    // With an error code the iterator becomes an empty range when the process has ended or its
    // descriptors may not be read, so such a process counts as not holding the path.
    for (const auto& fd : fs::directory_iterator(entry.path() / "fd", ignored)) {
      std::error_code unreadable;
      // The link target must equal the path exactly: a descriptor of a file below the directory
      // does not count. A link that cannot be read gives an empty path, which matches no real
      // directory.
      if (fs::read_symlink(fd.path(), unreadable) == path) {
        holders.push_back(std::stoi(name));
        // One match is enough; going on could list the same process twice, and callers send
        // signals to these ids.
        break;
      }
    }
  }
  return holders;
}

// Asks every 20 ms until the condition holds or the sleeps add up to the limit: 1000 gives 50
// tries and then a last one after the final sleep. Time spent in the condition itself is not
// counted, so a slow one stretches the wait.
bool WaitUntil(const std::function<bool()>& done, int milliseconds) {
  for (int waited = 0; waited < milliseconds; waited += 20) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Which process is hit in the middle of a copy: the near side's children, the far program that
// holds the root, or the near program itself, by SIGKILL or by SIGINT. SIGKILL leaves it no chance
// to clean up; SIGINT does.
enum class Cut { kSsh, kFarCli, kNearKilled, kNearInterrupted };

struct CutCase {
  const char* what;
  Cut cut;
  bool push;
  int status;           ///< the near side's exit status; -1 killed
  std::string message;  ///< what its output holds
};

// Starts a slowed run, waits until the big file is staged, cuts the run in one of four ways, then
// checks three things: how the near side ended, that no process still holds the far root, and that
// no target is half written. A second run must then finish the tree, both for push and for pull.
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
      {"near side interrupted, pull", Cut::kNearInterrupted, false, 130, "stopped by SIGINT"},
  };
  for (const CutCase& c : cases) {
    RemoteWorld world(server);
    // A first file that lands, then one slow enough to be cut.
    WriteFile(world.tmp.Join("work/a-small.txt"), "small");
    // 3 << 20 is 3145728 bytes, enough to be still on its way under the --bwlimit given below when
    // the cut comes.
    WriteFile(world.tmp.Join("work/b-big.bin"), std::string(3 << 20, 'x'));
    WriteFile(world.tmp.Join("work/c-after.txt"), "after");
    WriteFile(world.tmp.Join("stick/old.txt"), "there");
    // Both roots lie on this disk, since the far host is this machine. The far program serves the
    // stick in a push and the work tree in a pull, while the recipient is the stick either way.
    std::string far_root = world.tmp.Join(c.push ? "stick" : "work");
    std::string near_recipient = world.tmp.Join("stick");
    ProgramStreams streams;
    streams.out = world.tmp.Join("out.txt");
    streams.err = world.tmp.Join("err.txt");
    pid_t near = StartProgram(
        {Cli(), "--setup", world.tmp.Join("setup.def"), "sync", c.push ? "Work" : "FarWork",
         c.push ? "FarStick" : "Stick", "--batch", "-v", "--no-progress", "--bwlimit", "512K"},
        streams);
    std::vector<pid_t> far;
    // The assignment inside the condition keeps the process ids of the last look, which the
    // kFarCli cut needs further down.
    ASSERT_TRUE(WaitUntil([&] { return !(far = Holding(far_root)).empty(); }, 10000)) << c.what;
    // Into the big file: its staged copy is there.
    std::string staging_root = c.push ? far_root : near_recipient;
    ASSERT_TRUE(WaitUntil([&] { return !StagedLeft(staging_root).empty(); }, 10000)) << c.what;
    // Lets the transfer run on a little, so the cut falls inside the file and not at its first
    // moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    switch (c.cut) {
      case Cut::kSsh:
        // Hits the near program's children and leaves the program itself alive, as it has to
        // notice the loss, report it and end with status 3.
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
    // Taken right after the signal, so the 1500 ms limit below covers both the end of the near
    // side and the far side letting go of its root.
    auto stopped_at = std::chrono::steady_clock::now();
    int status = WaitForProgram(near, 60);
    if (c.cut == Cut::kNearKilled || c.cut == Cut::kNearInterrupted) {
      // The far side sees its input end and stops within a second; a stopped
      // near side sends no more of a file in flight.
      EXPECT_TRUE(WaitUntil([&] { return Holding(far_root).empty(); }, 1000)) << c.what;
      EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::milliseconds(1500))
          << c.what;
    }
    std::string out = ReadFile(world.tmp.Join("out.txt")) + ReadFile(world.tmp.Join("err.txt"));
    EXPECT_EQ(c.status, status) << c.what << "\n" << out;
    EXPECT_NE(std::string::npos, out.find(c.message)) << c.what << "\n" << out;
    // The lost-connection cuts get up to 5 seconds here. For the two near-side cuts this repeats a
    // condition that was already awaited above.
    EXPECT_TRUE(WaitUntil([&] { return Holding(far_root).empty(); }, 5000)) << c.what;
    // Nothing half-landed: a target has its old content or its whole new one.
    std::string big = world.tmp.Join("stick/b-big.bin");
    // The big file may rightly be absent, because the cut came before it landed. If it is there it
    // must have its full 3145728 bytes.
    if (Exists(big)) EXPECT_EQ(std::size_t{3} << 20, ReadFile(big).size()) << c.what;
    EXPECT_EQ("there", ReadFile(world.tmp.Join("stick/old.txt"))) << c.what;
    if (c.cut == Cut::kNearInterrupted) {
      // A stop leaves nothing staged, and counts just what landed.
      EXPECT_EQ(std::string::npos, out.find("connection to velmar-test lost")) << c.what << out;
      EXPECT_EQ(std::vector<std::string>{}, StagedLeft(world.tmp.Join("stick"))) << c.what;
      // Each name that exists adds 1. With a-small.txt alone in the stick the output must hold
      // "stopped by SIGINT: 1 file(s) copied", so the reported count is held against the disk.
      unsigned landed = 0;
      for (const char* name : {"a-small.txt", "b-big.bin", "c-after.txt"})
        landed += Exists(world.tmp.Join("stick/") + name);
      EXPECT_NE(std::string::npos, out.find("stopped by SIGINT: " + std::to_string(landed) +
                                            " file(s) copied, no further copy started"))
          << c.what << "\n"
          << out;
    }
    // What a killed side staged goes with the next run, which completes the tree.
    ProgramRun again =
        world.Sync({c.push ? "Work" : "FarWork", c.push ? "FarStick" : "Stick", "--batch"});
    // The same entries without the bandwidth limit. Status 0 also shows that the cut run left no
    // lock behind that would block the next one.
    EXPECT_EQ(0, again.status) << c.what << "\n" << again.out << again.err;
    EXPECT_EQ(std::vector<std::string>{}, StagedLeft(near_recipient)) << c.what << again.out;
    EXPECT_EQ(std::size_t{3} << 20, ReadFile(big).size()) << c.what;
  }
}

}  // namespace

namespace {

// Gives the far recipient a file system of 1 MiB and pushes a 2 MiB file between two tiny ones.
// The big copy must fail by name with status 3, while the file after it still lands and nothing
// staged stays behind.
TEST(RemoteFaultTest, AFullFarDiskFailsTheCopyThatDoesNotFitAndLandsTheRest) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  RemoteWorld world(server);
  std::string stick = world.tmp.Join("stick");
  std::string mount = "mount -t tmpfs -o size=1m tmpfs '" + stick + "' 2>/dev/null";
  // The user id is tested first, so mount is not even tried without root. A failed mount skips the
  // test, as the stick would then have the room of the ordinary disk.
  if (geteuid() != 0 || std::system(mount.c_str()) != 0)
    GTEST_SKIP() << "a small tmpfs for the far recipient needs root and tmpfs";
  WriteFile(world.tmp.Join("work/a.txt"), "a");
  WriteFile(world.tmp.Join("work/b-big.bin"), std::string(2 << 20, 'x'));
  WriteFile(world.tmp.Join("work/c.txt"), "c");
  // Written after the mount, since a file put there earlier would be hidden beneath it.
  WriteFile(stick + "/old.txt", "there");
  ProgramRun run = world.Sync({"Work", "FarStick", "--batch", "-v"});
  // Both listings are taken before umount, because the files vanish with the tmpfs. The checks
  // come after it, so the mount is already gone when they report.
  std::vector<std::string> staged = StagedLeft(stick);
  auto files = SyncWorld::Files(stick);
  std::system(("umount '" + stick + "'").c_str());
  EXPECT_EQ(3, run.status) << run.out << run.err;
  EXPECT_NE(std::string::npos, run.err.find("velmar-cli: cannot copy 'b-big.bin': write(" + stick +
                                            "/b-big.bin): No space left on device"))
      << run.err;
  EXPECT_EQ(std::vector<std::string>{}, staged);
  EXPECT_EQ(1u, files.count("a.txt"));
  EXPECT_EQ(1u, files.count("c.txt"));
  EXPECT_EQ(0u, files.count("b-big.bin"));
  // Indexing adds an empty entry for a missing name, which fails the comparison; this is why the
  // counts are read first.
  EXPECT_EQ("there", files["old.txt"].content);
}

}  // namespace

namespace {

// Sends names with spaces, quotes, a newline, a leading dash and shell substitutions through ssh
// both ways. They must arrive unchanged, and no shell on the way may run what they contain.
TEST(RemoteNamesTest, OddNamesReachTheFarSideAsTheyAre) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  const std::vector<std::string> names = {"with space.txt", "quo'te\"s.txt", "$(touch pwned).txt",
                                          "-leading.txt",   "new\nline.txt", "sub dir/`id`.txt"};
  for (bool push : {true, false}) {
    RemoteWorld world(server);
    // The roots themselves hold what a shell would read.
    std::string odd = "far $(touch pwned) 'q' -d";
    std::string work = world.Dir(push ? "work" : odd);
    std::string stick = world.Dir(push ? odd : "stick");
    // Near and far entries name the same two directories, so the loop chooses the direction by
    // entry name alone.
    WriteFile(world.tmp.Join("setup.def"),
              "Work=" + work + ";\nStick=" + stick + ";\nFarWork=" + SshServer::kHost + ":" + work +
                  ";\nFarStick=" + SshServer::kHost + ":" + stick + ";\n");
    // Each file holds its own name, so content that lands under another name is noticed as well.
    for (const std::string& name : names) WriteFile(work + "/" + name, name);
    ProgramRun run =
        world.Sync({push ? "Work" : "FarWork", push ? "FarStick" : "Stick", "--batch"});
    EXPECT_EQ(0, run.status) << run.out << run.err;
    auto files = SyncWorld::Files(stick);
    EXPECT_EQ(names.size(), files.size());
    for (const std::string& name : names) EXPECT_EQ(name, files[name].content) << name;
    // A substitution that was run would leave a file "pwned" in the directory where it ran; the
    // scratch directory and the test's own are looked at.
    EXPECT_FALSE(Exists(world.tmp.Join("scratch/pwned")));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
  }
}

// Talks to the serving program frame by frame, without a near side that might filter paths first.
// It tries to write outside the root as recipient, to read outside it as sender, and to open a
// root that climbs out through "..".
TEST(RemoteServeTest, RefusesEveryPathOutsideTheRootItServes) {
  ScopedTempDir tmp;
  std::string root = tmp.Join("root");
  std::string outside = tmp.Join("outside");
  fs::create_directories(root);
  fs::create_directories(outside);
  WriteFile(outside + "/secret.txt", "secret");
  // "link/through.txt" has no ".." and looks as if it were inside; just following the link shows
  // that it leaves the root.
  fs::create_directory_symlink(outside, root + "/link");
  // Locks of its own: other tests may be trying what a shared lock directory does.
  fs::create_directories(tmp.Join("tmp"));
  setenv("TMPDIR", tmp.Join("tmp").c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
  {
    Served served;
    // The byte after the root tells the role: 1 opens it as recipient, 0 further down as sender.
    served.Send(FrameType::kOpen, PayloadWriter().Text(root).U8(1).U64(0).bytes());
    EXPECT_EQ(FrameType::kOpened, served.Next().type);
    served.Send(FrameType::kLock);
    Frame locked = served.Next();
    EXPECT_EQ(FrameType::kLocked, locked.type);
    PayloadReader lock_result(locked.payload);
    EXPECT_EQ(0, lock_result.U8()) << lock_result.Text();
    // Pairs of pushed path and expected refusal. "a/../../escape.txt" goes down one level and up
    // two, so it ends beside the root. An empty reason accepts whatever wording comes, as long as
    // the push is refused.
    const std::pair<std::string, std::string> refused[] = {
        {"../escape.txt", "../escape.txt: path leaves the entry's directory"},
        {outside + "/abs.txt", outside + "/abs.txt: path leaves the entry's directory"},
        {"a/../../escape.txt", "a/../../escape.txt: path leaves the entry's directory"},
        {"link/through.txt", ""},
    };
    // Results come when the batch lands.
    for (const auto& [relative, reason] : refused) served.Push(relative, "x");
    // A good path in the same batch shows that refusals do not spoil the rest. Its result is read
    // last, because results are expected in the order of the pushes, and an empty one means
    // success.
    served.Push("inside/fine.txt", "fine");
    served.Send(FrameType::kFlush);
    for (const auto& [relative, reason] : refused) {
      std::string got = served.Result();
      EXPECT_FALSE(got.empty()) << relative;
      if (!reason.empty()) EXPECT_EQ(reason, got);
    }
    EXPECT_EQ("", served.Result());
    EXPECT_EQ(FrameType::kFlushed, served.Next().type);
    served.Send(FrameType::kBye);
  }
  EXPECT_EQ("fine", ReadFile(root + "/inside/fine.txt"));
  // Looks at the directory itself as well as at the replies: it must still hold just the file put
  // there at the start.
  EXPECT_EQ((std::vector<std::string>{"secret.txt"}), [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside))
      names.push_back(entry.path().filename());
    return names;
  }());
  EXPECT_FALSE(Exists(tmp.Join("escape.txt")));
  {
    // As the sender it sends nothing from outside either.
    Served served;
    served.Send(FrameType::kOpen, PayloadWriter().Text(root).U8(0).U64(0).bytes());
    EXPECT_EQ(FrameType::kOpened, served.Next().type);
    for (std::string relative : {"../outside/secret.txt", "link/secret.txt"}) {
      served.Send(FrameType::kGet, PayloadWriter().U64(7).Text(relative).U8(0).bytes());
      EXPECT_FALSE(served.Result().empty()) << relative;
    }
    served.Send(FrameType::kBye);
  }
  {
    Served served;
    // The target directory exists, so the refusal cannot come from a missing path.
    served.Send(FrameType::kOpen, PayloadWriter().Text(root + "/../outside").U8(0).U64(0).bytes());
    EXPECT_EQ(FrameType::kRefused, served.Next().type);
  }
}

}  // namespace

namespace {

// Puts a script in the place of the far program, once answering with a foreign version and once
// printing a line before the real program starts. Both runs must end with status 1 and a message
// that says what to do or look for, with the recipient still empty.
TEST(RemoteFaultTest, AFarSideOfAnotherVersionOrAnUncleanShellIsRefused) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  struct Case {
    const char* what;
    std::string script;
    std::string message;
  };
  // In the first script the octal \143 is 99, the version the message reports; cat then reads on,
  // so the script does not end before the near side has its answer. The second hands over to the
  // real program with its arguments, which leaves the greeting as the sole difference.
  const Case cases[] = {
      {"another version",
       "#!/bin/sh\nprintf 'VELMAR-SERVE\\001\\004\\000\\000\\000\\143\\000\\000\\000'\ncat "
       ">/dev/null\n",
       "ErrorMessage\nvelmar-test speaks protocol version 99, this velmar-cli version " +
           std::to_string(kProtocolVersion) + "!\nPlease install the same version on both sides."},
      {"a login file that prints",
       "#!/bin/sh\necho 'Welcome to the far side'\nexec " + Cli() + " \"$@\"\n",
       "ErrorMessage\nvelmar-test does not answer with the protocol of velmar-cli serve (does a "
       "login file there print something?)"},
  };
  for (const Case& c : cases) {
    RemoteWorld world(server);
    WriteFile(world.tmp.Join("work/a.txt"), "a");
    std::string script = world.tmp.Join("far-cli");
    WriteFile(script, c.script);
    // The script is started as a program by its path, so it needs the execute permission.
    chmod(script.c_str(), 0755);
    setenv("VELMAR_REMOTE_CLI", script.c_str(), 1);
    ProgramRun run = world.Sync({"Work", "FarStick", "--batch"});
    EXPECT_EQ(1, run.status) << c.what;
    EXPECT_NE(std::string::npos, run.out.find(c.message)) << c.what << "\n" << run.out;
    EXPECT_TRUE(SyncWorld::Files(world.tmp.Join("stick")).empty()) << c.what;
  }
}

}  // namespace

namespace {

// Copies 9000 small files in each direction, to show that a run with far more files than can be in
// flight together neither stalls nor loses any.
TEST(RemoteRunTest, ManyMoreFilesThanAreOnTheirWayAtOnceLandEachWay) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  constexpr int kFiles = 9000;
  for (bool push : {true, false}) {
    RemoteWorld world(server);
    // i / 500 spreads the files over 18 directories, d0 to d17; file 8999 lands in d17. The number
    // as content makes them differ from one another.
    for (int i = 0; i < kFiles; ++i)
      WriteFile(world.tmp.Join("work/d" + std::to_string(i / 500) + "/f" + std::to_string(i)),
                std::to_string(i));
    WriteFile(world.tmp.Join("stick/old.txt"), "there");
    ProgramRun run =
        world.Sync({push ? "Work" : "FarWork", push ? "FarStick" : "Stick", "--batch"});
    EXPECT_EQ(0, run.status) << run.out << run.err;
    EXPECT_NE(std::string::npos, run.out.find("Summary: 9000 created, 0 overwritten, 0 kept"))
        << run.out;
    // The 9000 copies and the old.txt that was there before make 9001; the summary above does not
    // count the latter, as it exists in the recipient alone.
    EXPECT_EQ(std::size_t{kFiles + 1}, SyncWorld::Files(world.tmp.Join("stick")).size());
  }
}

}  // namespace
