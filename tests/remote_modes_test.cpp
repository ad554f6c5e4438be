// Copy-all, delete-and-copy-all, mirror, kept versions and moves with an
// entry on another machine, over the tests' own sshd: each run must leave
// the trees, print the lines and end as the same run between two local
// directories does; the far recipient's own files survive, and a cut
// connection leaves every target old or new.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/exclusions.h"
#include "engine/kept_versions.h"
#include "platform/files.h"
#include "tests/support/program_run.h"
#include "tests/support/remote_world.h"
#include "tests/support/ssh_server.h"
#include "tests/support/sync_world.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct ModeCase {
  const char* what;
  std::vector<std::string> options;
  std::string input;  ///< answers of an asking run
  /// Prepares the trees beyond FillTrees.
  std::function<void(const std::string& work, const std::string& stick)> more = {};
  /// Entries of the local run's recipient tree afterwards, and entries it
  /// lacks: what the feature did, so that equal trees are no empty claim.
  std::vector<std::string> present = {};
  std::vector<std::string> absent = {};
  /// A line the local run's output holds.
  std::string said = {};
};

/// A run's folder of the kept versions, named by the time of its run.
const std::regex kRunFolder("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}(-[0-9]+)?");

/// The recipient's directories and files, its versions folder with them
/// (the runs' folders by one name): a directory the run should have removed
/// or kept shows here too.
std::map<std::string, FileState> RecipientTree(const std::string& root) {
  std::map<std::string, FileState> tree;
  for (auto& [relative, state] : SyncWorld::Files(root, true))
    tree[std::regex_replace(relative, kRunFolder, "RUN")] = state;
  for (const std::string& directory : SyncWorld::Directories(root)) tree[directory + "/"] = {};
  return tree;
}

// Runs `c` from Work to Stick, then Work to FarStick and FarWork to Stick on
// fresh trees; every status, output and recipient tree equals the local one.
void ExpectEqualRuns(const SshServer& server, const ModeCase& c) {
  struct Direction {
    const char* sender;
    const char* recipient;
  };
  ProgramRun local;
  std::map<std::string, FileState> local_tree;
  bool first = true;
  for (Direction direction :
       {Direction{"Work", "Stick"}, Direction{"Work", "FarStick"}, Direction{"FarWork", "Stick"}}) {
    RemoteWorld world(server);
    std::string work = world.tmp.Join("work");
    std::string stick = world.tmp.Join("stick");
    FillTrees(work, stick);
    if (c.more) c.more(work, stick);
    std::vector<std::string> words = {direction.sender, direction.recipient};
    words.insert(words.end(), c.options.begin(), c.options.end());
    ProgramRun run = world.Sync(words, c.input);
    std::string root = world.tmp.path();
    run.out = Comparable(run.out, root, std::string(SshServer::kHost) + ":" + root);
    // Each world has a directory of its own.
    for (std::string* text : {&run.out, &run.err}) {
      for (std::size_t at; (at = text->find(root)) != std::string::npos;)
        text->replace(at, root.size(), "ROOT");
      *text = std::regex_replace(*text, kRunFolder, "RUN");
    }
    std::map<std::string, FileState> tree = RecipientTree(stick);
    if (first) {
      first = false;
      local = run;
      local_tree = tree;
      EXPECT_EQ(std::string::npos, local.out.find("Not yet possible")) << local.out;
      for (const std::string& entry : c.present)
        EXPECT_EQ(1u, tree.count(entry)) << c.what << entry;
      for (const std::string& entry : c.absent) EXPECT_EQ(0u, tree.count(entry)) << c.what << entry;
      EXPECT_NE(std::string::npos, local.out.find(c.said)) << c.what << "\n" << local.out;
      continue;
    }
    std::string label =
        std::string(c.what) + ": " + direction.sender + " to " + direction.recipient;
    EXPECT_EQ(local.status, run.status) << label << "\n" << run.out << run.err;
    EXPECT_EQ(local.out, run.out) << label;
    EXPECT_EQ(local.err, run.err) << label;
    EXPECT_EQ(local_tree, tree) << label;
  }
}

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.what; }

class RemoteModesTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(RemoteModesTest, PushAndPullEqualTheLocalRun) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  ExpectEqualRuns(server, GetParam());
}

void EmptyDirectories(const std::string& work, const std::string& stick) {
  // A directory only the recipient has goes, one the sender has too stays.
  fs::create_directories(stick + "/empty/inner");
  fs::create_directories(stick + "/kept-empty");
  fs::create_directories(work + "/kept-empty");
  WriteFile(stick + "/old/gone.txt", "gone");
  SetMtime(stick + "/old/gone.txt", 1700000600);
  fs::create_directories(stick + "/.dot-dir");
}

// A versions folder in the recipient, with a setting file of `settings`.
std::function<void(const std::string&, const std::string&)> Versions(std::string settings = "") {
  return [settings](const std::string&, const std::string& stick) {
    std::string err;
    ASSERT_TRUE(TurnVersionsOn(stick, false, &err)) << err;
    std::string folder = stick + "/" + kVersionsFolderName;
    if (!settings.empty()) WriteFile(folder + "/" + kVersionsSettingsName, settings);
    SetMtime(folder + "/" + kVersionsSettingsName, 1700000000);
    // Two runs' folders of earlier runs: a keep count of 2 prunes the older.
    WriteFile(folder + "/2020-01-01 10-00-00/first.txt", "the first run's");
    WriteFile(folder + "/2020-01-02 10-00-00/second.txt", "the second run's");
    SetMtime(folder + "/2020-01-01 10-00-00/first.txt", 1700000000);
    SetMtime(folder + "/2020-01-02 10-00-00/second.txt", 1700000000);
  };
}

INSTANTIATE_TEST_SUITE_P(
    Versions, RemoteModesTest,
    ::testing::Values(
        ModeCase{"versions kept",
                 {"--batch", "-v"},
                 "",
                 Versions(),
                 {".velmar-versions/RUN/newer.txt", ".velmar-versions/RUN/first.txt"}},
        ModeCase{"versions kept by a mirror",
                 {"--batch", "-v", "--mode", "mirror"},
                 "",
                 Versions(),
                 {".velmar-versions/RUN/only-there.txt"},
                 {"only-there.txt"}},
        ModeCase{"a mirror by the setting file",
                 {"--batch", "-v"},
                 "",
                 Versions("mirror=yes\n"),
                 {".velmar-versions/RUN/only-there.txt"},
                 {"only-there.txt"}},
        ModeCase{"versions pruned",
                 {"--batch", "-v"},
                 "",
                 Versions("keep=2\n"),
                 {".velmar-versions/RUN/second.txt", ".velmar-versions/RUN/newer.txt"},
                 {".velmar-versions/RUN/first.txt"}},
        ModeCase{"versions kept, a preview",
                 {"--batch", "-n", "--mode", "mirror"},
                 "",
                 Versions(),
                 {"only-there.txt"}},
        ModeCase{"versions kept by delete-copyall",
                 {"--batch", "-v", "--mode", "delete-copyall"},
                 "",
                 Versions(),
                 {".velmar-versions/settings", ".velmar-versions/RUN/only-there.txt"},
                 {"only-there.txt"}},
        ModeCase{"versions kept by delete-copyall, a preview",
                 {"--batch", "-n", "--mode", "delete-copyall"},
                 "",
                 Versions(),
                 {"only-there.txt"},
                 {},
                 "\ndelete (kept as a version)\tonly-there.txt\nversion\tonly-there.txt\n"},
        // What the rules keep the run from touching is neither kept nor removed.
        ModeCase{"versions kept by delete-copyall, with an exclusion",
                 {"--batch", "-v", "--mode", "delete-copyall", "--exclude", "only-there.txt"},
                 "",
                 Versions(),
                 {"only-there.txt", ".velmar-versions/RUN/older.txt"},
                 {".velmar-versions/RUN/only-there.txt"}},
        ModeCase{"versions kept by delete-copyall, a preview with an exclusion",
                 {"--batch", "-n", "--mode", "delete-copyall", "--exclude", "only-there.txt"},
                 "",
                 Versions(),
                 {"only-there.txt"},
                 {},
                 "\ndelete (kept as a version)\tolder.txt\nversion\tolder.txt\n"},
        ModeCase{"a versions folder that cannot be used", {"--batch"}, "", Versions("keep=0\n")}));

// A file the sender has moved, one it has copied, and a look-alike.
void MovedFiles(const std::string& work, const std::string& stick) {
  for (const auto& [path, content] :
       std::map<std::string, std::string>{{work + "/moved/here.txt", "moved bytes"},
                                          {stick + "/was/there.txt", "moved bytes"},
                                          {work + "/look/alike.txt", "sender's 11"},
                                          {stick + "/look-alike.txt", "stick's  11"}}) {
    WriteFile(path, content);
    SetMtime(path, 1700000700);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moves, RemoteModesTest,
    ::testing::Values(ModeCase{"moves renamed by a mirror",
                               {"--batch", "-v", "--mode", "mirror", "--moves"},
                               "",
                               MovedFiles,
                               {"moved/here.txt", "look/alike.txt"},
                               {"was/there.txt", "look-alike.txt"},
                               "\nmove\twas/there.txt → moved/here.txt\t"},
                      ModeCase{"moves copied from the recipient",
                               {"--batch", "-v", "--moves"},
                               "",
                               MovedFiles,
                               {"moved/here.txt", "was/there.txt"},
                               {},
                               "\ncopy (from the recipient)\twas/there.txt → moved/here.txt\t"},
                      ModeCase{"moves renamed into kept versions",
                               {"--batch", "-v", "--mode", "mirror", "--moves"},
                               "",
                               [](const std::string& work, const std::string& stick) {
                                 MovedFiles(work, stick);
                                 Versions()(work, stick);
                               },
                               {"moved/here.txt", ".velmar-versions/RUN/look-alike.txt"},
                               {"was/there.txt"},
                               "\nmove\twas/there.txt → moved/here.txt\t"},
                      ModeCase{"moves, a preview",
                               {"--batch", "-n", "--mode", "mirror", "--moves"},
                               "",
                               MovedFiles,
                               {"was/there.txt"},
                               {"moved/here.txt"},
                               "\nmove\twas/there.txt → moved/here.txt\t"}));

INSTANTIATE_TEST_SUITE_P(
    Modes, RemoteModesTest,
    ::testing::Values(
        ModeCase{"quiet copyall", {"--batch", "-v", "--mode", "copyall"}, ""},
        ModeCase{"asking copyall", {"-v", "--mode", "copyall"}, "y\nn\ny\ny\ny\ny\ny\n"},
        ModeCase{"quiet delete-copyall", {"--batch", "-v", "--mode", "delete-copyall"}, ""},
        ModeCase{"delete-copyall confirmed", {"--mode", "delete-copyall"}, "y\n"},
        ModeCase{"delete-copyall cancelled", {"--mode", "delete-copyall"}, "n\n"},
        ModeCase{"delete-copyall dry run", {"--batch", "-n", "--mode", "delete-copyall"}, ""},
        // The programs copy the whole tree whatever the option says.
        ModeCase{"delete-copyall without subdirectories",
                 {"--batch", "-v", "--no-subdirs", "--mode", "delete-copyall"},
                 "",
                 {},
                 {"deep/er/new.txt"}},

        ModeCase{"quiet mirror", {"--batch", "-v", "--mode", "mirror"}, "", EmptyDirectories},
        ModeCase{"asking mirror, removals confirmed",
                 {"-v", "--mode", "mirror"},
                 "y\ny\ny\ny\ny\n",
                 EmptyDirectories},
        ModeCase{"asking mirror, removals cancelled",
                 {"--mode", "mirror"},
                 "y\ny\ny\ny\nn\n",
                 EmptyDirectories},
        ModeCase{"mirror dry run", {"--batch", "-n", "--mode", "mirror"}, "", EmptyDirectories},
        ModeCase{"mirror refusing a big removal",
                 {"--batch", "--mode", "mirror"},
                 "",
                 [](const std::string&, const std::string& stick) {
                   for (const char* name : {"a", "b", "c", "d", "e", "f"})
                     WriteFile(stick + "/only-" + name + ".txt", name);
                 }}));

// A far recipient on this very machine that holds the sender is refused as
// a local one is: emptying it would destroy the sender's files.
TEST(RemoteModesFilesTest, AFarRecipientThatHoldsTheSenderIsNotEmptied) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  std::string outputs[2];
  int statuses[2] = {-1, -1};
  for (int far = 0; far < 2; ++far) {
    RemoteWorld world(server);
    FillTrees(world.tmp.Join("work"), world.tmp.Join("stick"));
    std::string root = world.tmp.path();
    WriteFile(world.tmp.Join("setup.def"), "Work=" + world.tmp.Join("work") + ";\nWhole=" + root +
                                               ";\nFarWhole=" + SshServer::kHost + ":" + root +
                                               ";\n");
    ProgramRun run =
        world.Sync({"Work", far ? "FarWhole" : "Whole", "--batch", "--mode", "delete-copyall"});
    statuses[far] = run.status;
    outputs[far] = Comparable(run.out, root, std::string(SshServer::kHost) + ":" + root);
    for (std::size_t at; (at = outputs[far].find(root)) != std::string::npos;)
      outputs[far].replace(at, root.size(), "ROOT");
    EXPECT_EQ("new", ReadFile(world.tmp.Join("work/new.txt"))) << far << run.out;
    EXPECT_EQ("stays", ReadFile(world.tmp.Join("stick/only-there.txt"))) << far;
  }
  EXPECT_NE(0, statuses[0]);
  EXPECT_EQ(statuses[0], statuses[1]);
  EXPECT_EQ(outputs[0], outputs[1]);
}

}  // namespace

namespace {

/// The ssh processes this process started.
std::vector<pid_t> SshChildrenOf(pid_t parent) {
  std::vector<pid_t> found;
  for (pid_t child : ChildrenOf(parent)) {
    if (ReadFile("/proc/" + std::to_string(child) + "/comm") == "ssh\n") found.push_back(child);
  }
  return found;
}

struct CutCase {
  const char* what;
  std::vector<std::string> options;
};

// The connection cut while the far side removes: every file is there with
// its old bytes or gone (delete-copyall), or with its new bytes; no staged
// copy stays; the next run completes and leaves the local run's tree.
TEST(RemoteModesCutTest, ACutDuringFarRemovalsLeavesOldOrNewAndTheNextRunCompletes) {
  SshServer server;
  if (!server.Skip().empty()) GTEST_SKIP() << server.Skip();
  const CutCase cases[] = {
      {"mirror", {"--batch", "--yes", "--mode", "mirror"}},
      {"delete-copyall", {"--batch", "--mode", "delete-copyall"}},
  };
  constexpr int kFiles = 3000;
  for (const CutCase& c : cases) {
    RemoteWorld world(server);
    std::string work = world.tmp.Join("work");
    std::string stick = world.tmp.Join("stick");
    for (int i = 0; i < kFiles; ++i) {
      std::string name = "d" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".txt";
      WriteFile(stick + "/" + name, "old " + name);
      SetMtime(stick + "/" + name, 1600000000);
      WriteFile(stick + "/gone/" + name, "gone " + name);
      if (i % 2 == 0) WriteFile(work + "/" + name, "new " + name);
    }
    std::vector<std::string> line = {
        Cli(), "--setup", world.tmp.Join("setup.def"), "sync", "Work", "FarStick", "--no-progress"};
    line.insert(line.end(), c.options.begin(), c.options.end());
    ProgramStreams streams;
    streams.out = world.tmp.Join("cut.txt");
    pid_t run = StartProgram(line, streams);
    // Cut once the far side has begun to remove.
    for (int i = 0; i < 1000; ++i) {
      int gone = 0;
      for (int j = 0; j < kFiles; j += 100)
        gone += !fs::exists(stick + "/gone/d" + std::to_string(j % 30) + "/f" + std::to_string(j) +
                            ".txt");
      if (gone > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (pid_t ssh : SshChildrenOf(run)) kill(ssh, SIGKILL);
    int status = WaitForProgram(run, 60);
    EXPECT_NE(0, status) << c.what << "\n" << ReadFile(world.tmp.Join("cut.txt"));
    // Give the far side its moment to see its input end.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const auto& [relative, state] : SyncWorld::Files(stick)) {
      std::string name = relative.substr(relative.find('/') + 1);
      EXPECT_TRUE(state.content == "old " + relative || state.content == "new " + relative ||
                  state.content == "gone " + name)
          << c.what << ": " << relative << " holds " << state.content;
    }
    EXPECT_TRUE(StagedLeft(stick).empty()) << c.what;
    ProgramRun next = world.Sync({"Work", "FarStick", "--batch", "--yes", "--mode", "mirror"});
    EXPECT_EQ(0, next.status) << c.what << "\n" << next.out << next.err;
    std::map<std::string, FileState> after = SyncWorld::Files(stick);
    EXPECT_EQ(static_cast<std::size_t>(kFiles / 2), after.size()) << c.what;
    for (const auto& [relative, state] : after)
      EXPECT_EQ("new " + relative, state.content) << c.what;
  }
}

}  // namespace

namespace {

/// The serving side's answer of `type` to what was sent, its events passed over.
Frame AnswerOf(Served& served, FrameType type) {
  for (;;) {
    Frame frame = served.Next();
    if (frame.type == type || frame.type == FrameType::kBye) return frame;
  }
}

// However the near side asks, the serving side removes and renames nothing
// of the recipient's own (its pattern file, its versions folder), nothing
// outside its root and nothing of a tree it does not hold locked.
TEST(RemoteServeRemovalsTest, TheRecipientsOwnFilesAndWhatLiesOutsideStay) {
  ScopedTempDir tmp;
  std::string root = tmp.Join("root");
  std::string outside = tmp.Join("outside");
  WriteFile(root + "/" + kPatternFileName, "*.tmp\n");
  WriteFile(root + "/" + kVersionsFolderName + "/settings", "keep=3\n");
  WriteFile(root + "/a.txt", "a");
  WriteFile(root + "/d/b.txt", "b");
  WriteFile(outside + "/secret.txt", "secret");
  fs::create_directory_symlink(outside, root + "/link");
  fs::create_directories(tmp.Join("tmp"));
  setenv("TMPDIR", tmp.Join("tmp").c_str(), 1);
  unsetenv("XDG_RUNTIME_DIR");
  const std::vector<std::string> asked = {kPatternFileName,
                                          std::string(kVersionsFolderName) + "/settings",
                                          "../outside/secret.txt", "link/secret.txt", "a.txt"};
  {
    // A sender is never changed: it holds no lock.
    Served served;
    served.Send(FrameType::kOpen, PayloadWriter().Text(root).U8(0).U64(0).bytes());
    EXPECT_EQ(FrameType::kOpened, served.Next().type);
    served.Send(FrameType::kRemoveFiles, PayloadWriter().U32(1).Text("a.txt").bytes());
    Frame answer = AnswerOf(served, FrameType::kFilesRemoved);
    PayloadReader refused(answer.payload);
    EXPECT_EQ(0u, refused.U32());
    served.Send(FrameType::kEmpty);
    Frame emptied = AnswerOf(served, FrameType::kEmptied);
    EXPECT_EQ(0, PayloadReader(emptied.payload).U8());
    served.Send(FrameType::kBye);
  }
  EXPECT_EQ("a", ReadFile(root + "/a.txt"));
  {
    Served served;
    served.Send(FrameType::kOpen, PayloadWriter().Text(root).U8(1).U64(0).bytes());
    EXPECT_EQ(FrameType::kOpened, served.Next().type);
    served.Send(FrameType::kLock);
    Frame locked = served.Next();
    EXPECT_EQ(0, PayloadReader(locked.payload).U8());
    PayloadWriter remove;
    remove.U32(static_cast<std::uint32_t>(asked.size()));
    for (const std::string& relative : asked) remove.Text(relative);
    served.Send(FrameType::kRemoveFiles, remove.bytes());
    Frame answer = AnswerOf(served, FrameType::kFilesRemoved);
    PayloadReader removed(answer.payload);
    EXPECT_EQ(1u, removed.U32());
    EXPECT_EQ(4u, removed.U32());
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"d/b.txt", kPatternFileName},
             {std::string(kVersionsFolderName) + "/settings", "settings.txt"},
             {"link/secret.txt", "taken.txt"},
             {"d/b.txt", "../outside/b.txt"}}) {
      served.Send(FrameType::kRename, PayloadWriter().U64(9).Text(from).Text(to).bytes());
      EXPECT_NE("", served.Result()) << from << " to " << to;
    }
    served.Send(FrameType::kRemoveDirectories,
                PayloadWriter().U32(2).Text(kVersionsFolderName).Text("link").bytes());
    AnswerOf(served, FrameType::kDirectoriesRemoved);
    // The deletion program leaves the pattern file and the versions folder.
    served.Send(FrameType::kEmpty);
    Frame emptied = AnswerOf(served, FrameType::kEmptied);
    EXPECT_EQ(1, PayloadReader(emptied.payload).U8());
    served.Send(FrameType::kBye);
  }
  EXPECT_EQ("*.tmp\n", ReadFile(root + "/" + kPatternFileName));
  EXPECT_EQ("keep=3\n", ReadFile(root + "/" + kVersionsFolderName + "/settings"));
  EXPECT_EQ("secret", ReadFile(outside + "/secret.txt"));
  EXPECT_FALSE(fs::exists(root + "/a.txt"));
  EXPECT_FALSE(fs::exists(root + "/d/b.txt"));
  EXPECT_FALSE(fs::exists(tmp.Join("outside/b.txt")));
}

}  // namespace
