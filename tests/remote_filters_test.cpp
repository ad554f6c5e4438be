// What a run leaves out, refuses or checks when a tree is on another
// machine: the patterns of the command line and of both trees' pattern
// files, the guard entries and the path limits, each decided on the side
// that holds the path, and verify; each must end as between two local trees.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/staging.h"
#include "tests/support/loop_mount.h"
#include "tests/support/other_user.h"
#include "tests/support/program_run.h"
#include "tests/support/remote_world.h"
#include "tests/support/ssh_server.h"
#include "tests/support/sync_world.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kTime = 1700000000;

/// Files for the patterns to leave out on either side.
void FillWithLeftOuts(RemoteWorld& world) {
  std::string work = world.tmp.Join("work");
  std::string stick = world.tmp.Join("stick");
  FillTrees(work, stick);
  WriteFile(work + "/notes.log", "log");
  WriteFile(work + "/keep.log", "kept log");
  WriteFile(work + "/build/out.o", "object");
  WriteFile(work + "/build/deeper/more.o", "object");
  WriteFile(work + "/src/main.c", "int main;");
  WriteFile(work + "/src/main.o", "object");
  WriteFile(stick + "/src/main.o", "an older object");
  for (const char* name :
       {"notes.log", "keep.log", "build/out.o", "build/deeper/more.o", "src/main.c", "src/main.o"})
    SetMtime(work + "/" + name, kTime + 600);
  SetMtime(stick + "/src/main.o", kTime);
}

void Pattern(const std::string& path, const std::string& lines) {
  WriteFile(path, lines);
  chmod(path.c_str(), 0644);
  SetMtime(path, kTime);
}

struct FilterCase {
  const char* what;
  std::vector<std::string> options;
  std::string sender_patterns;     ///< the sender's pattern file, "" none
  std::string recipient_patterns;  ///< the recipient's pattern file, "" none
  std::string named_patterns;      ///< a file --exclude-from names, "" none
  int status = 0;
  std::string input;             ///< answers of an asking run
  bool empty_recipient = false;  ///< the recipient holds nothing before the run
};

class RemoteFilterTableTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(RemoteFilterTableTest, PushAndPullLeaveOutWhatTheLocalRunLeavesOut) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  const FilterCase& c = GetParam();
  std::vector<std::string> options = c.options;
  // The named file lies on this machine, at one place for every run.
  ScopedTempDir named;
  std::string named_file = named.Join("patterns.txt");
  for (std::string& option : options)
    if (option == "PATTERNS") option = named_file;
  bool deletes = std::find(options.begin(), options.end(), "delete-copyall") != options.end();
  ExpectRemoteRunsEqualLocal(
      server, c.what, options, c.input,
      [&](RemoteWorld& world) {
        FillWithLeftOuts(world);
        if (c.empty_recipient) {
          fs::remove_all(world.tmp.Join("stick"));
          world.Dir("stick");
        }
        if (!c.sender_patterns.empty())
          Pattern(world.tmp.Join("work/.velmarignore"), c.sender_patterns);
        if (!c.recipient_patterns.empty())
          Pattern(world.tmp.Join("stick/.velmarignore"), c.recipient_patterns);
        if (!c.named_patterns.empty()) Pattern(named_file, c.named_patterns);
        // What only the recipient holds, for its deletion to leave or remove.
        if (deletes) {
          WriteFile(world.tmp.Join("stick/private/diary.txt"), "mine");
          SetMtime(world.tmp.Join("stick/private/diary.txt"), kTime);
        }
      },
      c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Exclusions, RemoteFilterTableTest,
    ::testing::Values(
        FilterCase{"command line",
                   {"--batch", "-v", "--exclude", "*.log", "--exclude", "build/"},
                   "",
                   "",
                   ""},
        FilterCase{
            "sender's pattern file", {"--batch", "-v"}, "*.log\n!keep.log\n/build\n", "", ""},
        FilterCase{"recipient's pattern file",
                   {"--batch", "-v"},
                   "",
                   "# the recipient's own\nsrc/*.o\nnewer.txt\n",
                   ""},
        FilterCase{"both files and the command line",
                   {"--batch", "-v", "--exclude", "deep/", "--checksum"},
                   "build/\n",
                   "hidden.txt\n",
                   ""},
        FilterCase{"a file the command line names, and no subdirectories",
                   {"--batch", "-v", "--no-subdirs", "--exclude-from", "PATTERNS"},
                   "",
                   "*.o\n",
                   "*.log\n"},
        FilterCase{"an asking run", {"-v"}, "*.o\n", "*.log\n", ""},
        FilterCase{"a dry run", {"--batch", "-n", "--exclude", "src"}, "", "keep.log\n", ""},
        // Delete-and-copy-all leaves in the recipient what the rules leave
        // out, whichever machine holds the recipient; PATTERNS stands for
        // the file --exclude-from names.
        FilterCase{"delete-copyall, the command line",
                   {"--batch", "-v", "--mode", "delete-copyall", "--exclude", "only-there.txt",
                    "--exclude", "private/"},
                   "",
                   "",
                   ""},
        FilterCase{"delete-copyall, a file the command line names",
                   {"--batch", "-v", "--mode", "delete-copyall", "--exclude-from", "PATTERNS"},
                   "",
                   "",
                   "private/diary.txt\n"},
        FilterCase{"delete-copyall, the recipient's pattern file",
                   {"--batch", "-v", "--mode", "delete-copyall"},
                   "",
                   "# the recipient's own\nonly-there.txt\nprivate\n",
                   ""},
        FilterCase{"delete-copyall, the sender's pattern file, quiet",
                   {"--batch", "--mode", "delete-copyall"},
                   "/private/\n",
                   "only-there.txt\n",
                   ""},
        FilterCase{"delete-copyall, a dry run",
                   {"--batch", "-n", "--mode", "delete-copyall", "--exclude", "private",
                    "--exclude-from", "PATTERNS"},
                   "",
                   "",
                   "only-there.txt\n"},
        // Declined, the copy-all offer names nothing it would have left out.
        FilterCase{"the copy-all offer declined",
                   {"-v", "--exclude", "*.log"},
                   "build/\n",
                   "",
                   "",
                   1,
                   "n\n",
                   true}));

// The trees' own pattern files that must not decide the run: the user's own
// that cannot be used refuses it, with the far file named by its host.
TEST(RemoteFiltersTest, AnUnusablePatternFileOfTheUsersOwnRefusesTheRunOnEitherSide) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  const struct {
    const char* what;
    const char* tree;
    std::function<void(const std::string&)> plant;
  } cases[] = {
      {"a directory in the sender", "work", [](const std::string& p) { fs::create_directory(p); }},
      {"writable by others in the recipient", "stick",
       [](const std::string& p) {
         Pattern(p, "*.log\n");
         chmod(p.c_str(), 0666);
       }},
      {"too large in the recipient", "stick",
       [](const std::string& p) { Pattern(p, std::string((1 << 20) + 1, '#')); }},
  };
  for (const auto& c : cases) {
    ExpectRemoteRunsEqualLocal(
        server, c.what, {"--batch", "-v"}, "",
        [&](RemoteWorld& world) {
          FillWithLeftOuts(world);
          c.plant(world.tmp.Join(std::string(c.tree) + "/.velmarignore"));
        },
        1);
  }
}

// Another user's pattern file at a root is named in one line and ignored,
// on the far side as here.
TEST(RemoteFiltersTest, AnotherUsersPatternFileIsNamedAndIgnoredOnEitherSide) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  std::string why;
  if (!OtherUserLock::Available(&why)) GTEST_SKIP() << "skipped, no second user: " << why;
  for (const char* tree : {"work", "stick"}) {
    ExpectRemoteRunsEqualLocal(
        server, std::string("another user's in ") + tree, {"--batch", "-v"}, "",
        [&](RemoteWorld& world) {
          FillWithLeftOuts(world);
          std::string root = world.tmp.Join(tree);
          chmod(world.tmp.path().c_str(), 0755);
          chmod(root.c_str(), 0777);
          ProgramRun planted = RunProgram(
              {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
               "/bin/sh", "-c", "umask 022; printf '*.txt\\n' > \"$0/.velmarignore\"", root},
              "", world.tmp.Join("scratch"));
          chmod(root.c_str(), 0755);
          ASSERT_EQ(0, planted.status) << planted.err;
          struct stat st {};
          ASSERT_EQ(0, stat((root + "/.velmarignore").c_str(), &st));
          ASSERT_EQ(65534u, st.st_uid);
          SetMtime(root + "/.velmarignore", kTime);
        });
  }
}

// Paths at the catalog's limit are judged where they lie.
TEST(RemoteFiltersTest, PathsAtTheLimitAreLeftOutOnTheFarSideAsHere) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  ExpectRemoteRunsEqualLocal(
      server, "paths at the limit", {"--batch", "-v"}, "",
      [&](RemoteWorld& world) {
        FillTrees(world.tmp.Join("work"), world.tmp.Join("stick"));
        for (std::string tree : {"work", "stick"}) {
          std::string root = world.tmp.Join(tree);
          for (std::size_t length : {258, 259, 260, 261}) {
            std::string relative = "d/" + std::string(length - root.size() - 3, 'n');
            WriteFile(root + "/" + relative, tree);
            SetMtime(root + "/" + relative, kTime + (tree == "work"));
          }
        }
      },
      3);
}

/// A world whose setup file has guard entries besides the four entries.
ProgramRun GuardedRun(RemoteWorld& world, const std::string& guards,
                      const std::vector<std::string>& words) {
  std::string setup = ReadFile(world.tmp.Join("setup.def"));
  WriteFile(world.tmp.Join("setup.def"), setup + guards);
  WriteFile(world.tmp.Join("work/a.txt"), "a");
  return world.Sync(words);
}

TEST(RemoteFiltersTest, AGuardFileIsLookedForOnTheMachineItsPathNames) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  const struct {
    const char* what;
    const char* guard_name;
    bool far_guard;   ///< the guard's Path names the far machine
    bool guard_file;  ///< a file (else a directory, which never guards)
    std::vector<std::string> words;
    bool refused;
  } cases[] = {
      {"the far recipient's guard on its machine",
       "ExFarStick",
       true,
       true,
       {"Work", "FarStick", "--batch"},
       true},
      {"the far sender's guard on its machine",
       "ExFarWork",
       true,
       true,
       {"FarWork", "Stick", "--batch"},
       true},
      {"a local entry's guard on another machine",
       "ExStick",
       true,
       true,
       {"Work", "Stick", "--batch"},
       true},
      {"a far directory guards nothing",
       "ExFarStick",
       true,
       false,
       {"Work", "FarStick", "--batch"},
       false},
      {"the far recipient's guard on this machine",
       "ExFarStick",
       false,
       true,
       {"Work", "FarStick", "--batch"},
       true},
  };
  for (const auto& c : cases) {
    RemoteWorld world(server);
    std::string guard = world.tmp.Join("guard");
    if (c.guard_file) {
      WriteFile(guard, "unplugged");
    } else {
      fs::create_directory(guard);
    }
    std::string path = c.far_guard ? std::string(SshServer::kHost) + ":" + guard : guard;
    ProgramRun run =
        GuardedRun(world, std::string(c.guard_name) + "=" + path + ";disk away\n", c.words);
    std::string message = "ExistProofment\ndisk away\n File " + path + " exists already.";
    EXPECT_EQ(c.refused, run.out.find(message) != std::string::npos) << c.what << "\n"
                                                                     << run.out << run.err;
    EXPECT_EQ(c.refused ? 4 : 0, run.status) << c.what << "\n" << run.out << run.err;
    EXPECT_EQ(c.refused ? 0u : 1u, SyncWorld::Files(world.tmp.Join("stick")).count("a.txt"))
        << c.what;
  }
}

// A guard that cannot be looked for keeps the run from starting: the
// entry it guards may not be usable.
TEST(RemoteFiltersTest, AGuardOnAMachineThatCannotBeReachedRefusesTheRun) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  RemoteWorld world(server);
  ProgramRun run = GuardedRun(world, "ExStick=no-such-host.invalid:/guard;disk away\n",
                              {"Work", "Stick", "--batch"});
  EXPECT_EQ(1, run.status) << run.out << run.err;
  EXPECT_NE(std::string::npos,
            run.out.find("ErrorMessage\nCannot connect to no-such-host.invalid!\n("))
      << run.out;
  EXPECT_EQ(0u, SyncWorld::Files(world.tmp.Join("stick")).count("a.txt"));
}

// A far entry that names a directory of this very system (the loopback
// host here) is the local entry itself: compared with itself, it is refused
// as two names of one entry are.
TEST(RemoteFiltersTest, AFarEntryThatIsTheLocalDirectoryIsRefusedAsTheSameEntry) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  for (bool push : {true, false}) {
    RemoteWorld world(server);
    WriteFile(world.tmp.Join("work/a.txt"), "a");
    WriteFile(world.tmp.Join("stick/b.txt"), "b");
    std::string setup = ReadFile(world.tmp.Join("setup.def"));
    WriteFile(world.tmp.Join("setup.def"), setup + "SelfWork=" + world.Far("work") + ";\n");
    ProgramRun run =
        world.Sync({push ? "Work" : "SelfWork", push ? "SelfWork" : "Work", "--batch"});
    EXPECT_EQ(1, run.status) << run.out << run.err;
    EXPECT_NE(std::string::npos,
              run.out.find("ErrorMessage\nCannot process this copy!\n\tSender == Recipient!"))
        << run.out;
    // Another directory of the same system is no such entry.
    ProgramRun other =
        world.Sync({push ? "Work" : "FarStick", push ? "FarStick" : "Work", "--batch"});
    EXPECT_EQ(0, other.status) << other.out << other.err;
  }
}

// Delete-and-copy-all empties the recipient with the deletion program of the
// machine that holds it: told the run's rules, it leaves what they keep the
// run from touching, and the copy leaves out the sender's files they name.
TEST(RemoteFiltersTest, DeleteAndCopyAllLeavesWhatTheRulesKeepOnEitherMachine) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  for (const char* source : {"recipient", "sender", "command line"}) {
    for (bool push : {true, false}) {
      RemoteWorld world(server);
      WriteFile(world.tmp.Join("work/a.txt"), "a");
      WriteFile(world.tmp.Join("work/private/notes.txt"), "the sender's");
      WriteFile(world.tmp.Join("stick/private/diary.txt"), "mine");
      WriteFile(world.tmp.Join("stick/old.txt"), "old");
      std::vector<std::string> words = {push ? "Work" : "FarWork", push ? "FarStick" : "Stick",
                                        "--mode", "delete-copyall", "--batch"};
      if (source == std::string("recipient")) {
        Pattern(world.tmp.Join("stick/.velmarignore"), "private/\n");
      } else if (source == std::string("sender")) {
        Pattern(world.tmp.Join("work/.velmarignore"), "private/\n");
      } else {
        words.insert(words.end(), {"--exclude", "private/"});
      }
      ProgramRun run = world.Sync(words);
      std::string label = std::string(source) + (push ? ", push" : ", pull");
      EXPECT_EQ(0, run.status) << label << run.out << run.err;
      EXPECT_EQ("mine", ReadFile(world.tmp.Join("stick/private/diary.txt"))) << label;
      EXPECT_FALSE(Exists(world.tmp.Join("stick/private/notes.txt"))) << label;
      EXPECT_FALSE(Exists(world.tmp.Join("stick/old.txt"))) << label;
      EXPECT_EQ("a", ReadFile(world.tmp.Join("stick/a.txt"))) << label;
      // The recipient's own pattern file stays its own, the sender's is not
      // copied over it.
      if (source == std::string("recipient"))
        EXPECT_EQ("private/\n", ReadFile(world.tmp.Join("stick/.velmarignore"))) << label;
    }
  }
}

/// velmar-cli verify between `sender` and `recipient` of `world`.
ProgramRun Verify(RemoteWorld& world, const std::string& sender, const std::string& recipient) {
  return RunProgram(
      {Cli(), "--setup", world.tmp.Join("setup.def"), "verify", sender, recipient, "--no-progress"},
      "", world.tmp.Join("scratch"), 60);
}

TEST(RemoteFiltersTest, VerifyWithAFarEntryEqualsTheLocalVerify) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  for (bool differing : {false, true}) {
    RemoteWorld world(server);
    FillTrees(world.tmp.Join("work"), world.tmp.Join("stick"));
    for (const char* tree : {"work", "stick"}) {
      WriteFile(world.tmp.Join(std::string(tree) + "/big/one.bin"), std::string(3 << 20, 'b'));
      SetMtime(world.tmp.Join(std::string(tree) + "/big/one.bin"), kTime);
    }
    if (!differing) {
      WriteFile(world.tmp.Join("stick/hidden.txt"), "sender's bytes");
      SetMtime(world.tmp.Join("stick/hidden.txt"), 1700000000);
    }
    ProgramRun local = Verify(world, "Work", "Stick");
    EXPECT_EQ(differing ? 3 : 0, local.status) << local.out << local.err;
    std::string root = world.tmp.path();
    std::string shown = std::string(SshServer::kHost) + ":" + root;
    for (const auto& [sender, recipient] :
         {std::pair{"Work", "FarStick"}, std::pair{"FarWork", "Stick"}}) {
      ProgramRun far = Verify(world, sender, recipient);
      std::string label = std::string(sender) + " with " + recipient;
      EXPECT_EQ(local.status, far.status) << label << "\n" << far.out << far.err;
      EXPECT_EQ(local.out, Comparable(far.out, root, shown)) << label;
      EXPECT_EQ(local.err, Comparable(far.err, root, shown)) << label;
    }
  }
}

TEST(RemoteFiltersTest, VerifyNamesAFarEntryThatIsNotThere) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  RemoteWorld world(server);
  fs::remove_all(world.tmp.Join("stick"));
  ProgramRun far = Verify(world, "Work", "FarStick");
  EXPECT_EQ(1, far.status) << far.out << far.err;
  EXPECT_NE(std::string::npos, far.out.find("Cannot find path: " + world.Far("stick") + " !"))
      << far.out << far.err;
}

// A name the far file system refuses fails that file alone, with its
// reason; the rest lands and nothing staged is left there.
TEST(RemoteFiltersTest, ANameTheFarFileSystemRefusesFailsThatFileAlone) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  RemoteWorld world(server);
  std::string stick = world.tmp.Join("stick");
  fs::remove_all(stick);
  LoopMount far("vfat", "mkfs.vfat", world.tmp.Join("stick.img"), stick);
  if (!far.mounted()) GTEST_SKIP() << "skipped, no vfat for the far recipient: " << far.why_not();
  WriteFile(world.tmp.Join("work/a.txt"), "a");
  WriteFile(world.tmp.Join("work/what?.txt"), "refused");
  WriteFile(world.tmp.Join("work/sub/z.txt"), "z");
  WriteFile(stick + "/old.txt", "there");
  ProgramRun run = world.Sync({"Work", "FarStick", "--batch", "-v"});
  std::vector<std::string> staged;
  for (const auto& entry : fs::recursive_directory_iterator(stick))
    if (platform::IsStagingName(entry.path().filename().string()))
      staged.push_back(entry.path().string());
  auto files = SyncWorld::Files(stick);
  EXPECT_EQ(3, run.status) << run.out << run.err;
  EXPECT_NE(std::string::npos, run.err.find("velmar-cli: cannot copy 'what?.txt': ")) << run.err;
  EXPECT_EQ(std::vector<std::string>{}, staged);
  EXPECT_EQ("a", files["a.txt"].content);
  EXPECT_EQ("z", files["sub/z.txt"].content);
  EXPECT_EQ("there", files["old.txt"].content);
  EXPECT_EQ(0u, files.count("what?.txt"));
}

}  // namespace
