// The far-entry test world: trees named locally and through the tests' sshd.
#include "tests/support/remote_world.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/sync_world.h"

namespace fs = std::filesystem;

// Runs velmar-cli on the same trees named by local path and through ssh, and holds the far runs to
// the local one. ExpectRemoteRunsEqualLocal gives each direction a fresh RemoteWorld, has the
// caller fill it, runs Sync and passes the output through Comparable before comparing. The worlds
// steer the program through environment variables of the whole process, which each started program
// inherits. Served takes another way in: it starts the serve command on two pipes and exchanges
// protocol frames with it directly.
std::string Cli() { return platform::ProgramDirectory() + "/velmar-cli"; }

std::string Comparable(std::string text, const std::string& root, const std::string& shown) {
  // The time and the rate are the run's own; the bytes must be the same.
  text = std::regex_replace(text, std::regex(", [0-9.]+ [KMGT]?i?B/s\\."), ".");
  // " in 0.3 s," becomes " in T s,"; the group keeps the comma or full stop that followed.
  text = std::regex_replace(text, std::regex(" in [0-9.]+ s([,.])"), " in T s$1");
  // The caller passes the host, a colon and `root` as `shown`, so each replacement shortens the
  // text and the loop ends. With a `shown` that is part of `root` it would not.
  for (std::size_t at; (at = text.find(shown)) != std::string::npos;)
    text.replace(at, shown.size(), root);
  // A line starting with FarWork/a.txt then starts with Work/a.txt; the newline in the pattern
  // leaves the names alone elsewhere in a line.
  text = std::regex_replace(text, std::regex("\\nFar(Work|Stick)/"), "\n$1/");
  return text;
}

RemoteWorld::RemoteWorld(const SshServer& server) {
  const char* temp = std::getenv("TEMP");
  had_temp = temp != nullptr;
  // Copied before the setenv calls below, which may invalidate the pointer from getenv.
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
  WriteFile(tmp.Join("setup.def"), "Work=" + tmp.Join("work") + ";\nStick=" + tmp.Join("stick") +
                                       ";\nFarWork=" + Far("work") + ";\nFarStick=" + Far("stick") +
                                       ";\n");
}

// Makes one level only and ignores mkdir's result, so asking again for an existing directory just
// gives its path.
std::string RemoteWorld::Dir(const std::string& name) {
  std::string path = tmp.Join(name);
  mkdir(path.c_str(), 0755);
  return path;
}

std::string RemoteWorld::Far(const std::string& name) const {
  return std::string(SshServer::kHost) + ":" + tmp.Join(name);
}

// The input and outputs pass through files in the scratch directory, outside both trees, so they
// never show up in a comparison. A run that outlives 60 seconds is killed and gives status -1.
ProgramRun RemoteWorld::Sync(std::vector<std::string> words, const std::string& input) {
  std::vector<std::string> line = {Cli(), "--setup", tmp.Join("setup.def"), "sync"};
  line.insert(line.end(), words.begin(), words.end());
  line.push_back("--no-progress");
  return RunProgram(line, input, tmp.Join("scratch"), 60);
}

// An unset TEMP is unset again rather than left empty, which is why had_temp is kept beside the
// old value.
RemoteWorld::~RemoteWorld() {
  if (had_temp) {
    setenv("TEMP", old_temp.c_str(), 1);
  } else {
    unsetenv("TEMP");
  }
}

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
  // Equal times and sizes, other bytes: only a look at the contents tells.
  WriteFile(work + "/hidden.txt", "sender's bytes");
  // The two spaces are needed: they bring this text to 14 bytes, the length of the sender's.
  WriteFile(stick + "/hidden.txt", "stick's  bytes");
  // The times are set after all the writes, since a write would replace them. Every file gets a
  // fixed one, so trees filled in separate worlds can be compared.
  SetMtime(work + "/hidden.txt", 1700000000);
  SetMtime(stick + "/hidden.txt", 1700000000);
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

void ExpectRemoteRunsEqualLocal(const SshServer& server, const std::string& what,
                                const std::vector<std::string>& options, const std::string& input,
                                const std::function<void(RemoteWorld&)>& fill, int local_status) {
  struct Direction {
    const char* sender;
    const char* recipient;
  };
  ProgramRun local;
  std::map<std::string, FileState> local_tree;
  // The local run must stay first: it sets the status, outputs and tree that the two far runs are
  // compared with.
  for (Direction direction :
       {Direction{"Work", "Stick"}, Direction{"Work", "FarStick"}, Direction{"FarWork", "Stick"}}) {
    RemoteWorld world(server);
    fill(world);
    std::vector<std::string> words = {direction.sender, direction.recipient};
    words.insert(words.end(), options.begin(), options.end());
    ProgramRun run = world.Sync(words, input);
    std::string root = world.tmp.path();
    // Each run has a world of its own: paths in the lines name it alike.
    auto same = [&](const std::string& text) {
      std::string comparable = Comparable(text, root, std::string(SshServer::kHost) + ":" + root);
      // Comparable must run before this: with the root replaced first, its search for the host and
      // root together would find nothing and the host would stay in the text.
      for (std::size_t at; (at = comparable.find(root)) != std::string::npos;)
        comparable.replace(at, root.size(), "<root>");
      return comparable;
    };
    std::string out = same(run.out);
    run.err = same(run.err);
    // Read from the local disk in each direction, as FarStick names the same directory through
    // ssh.
    std::map<std::string, FileState> tree = SyncWorld::Files(world.tmp.Join("stick"));
    if (direction.recipient == std::string("Stick") && direction.sender == std::string("Work")) {
      local = run;
      local.out = out;
      local_tree = tree;
      // A failed ASSERT returns from the function, so no far run is compared with a local run that
      // went wrong.
      ASSERT_EQ(local_status, local.status) << what << "\n" << local.out << local.err;
      continue;
    }
    std::string label = what + ": " + direction.sender + " to " + direction.recipient;
    EXPECT_EQ(local.status, run.status) << label << "\n" << run.err;
    EXPECT_EQ(local.out, out) << label;
    EXPECT_EQ(local.err, run.err) << label;
    EXPECT_EQ(local_tree, tree) << label;
  }
}

/// The processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = ReadFile(entry.path().string() + "/stat");
    // The program name may itself hold parentheses, so the last one is taken: "42 (a) b) S 7"
    // gives state S and parent 7.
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

/// Staged copies left in `root`'s tree.
std::vector<std::string> StagedLeft(const std::string& root) {
  std::vector<std::string> staged;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = entry.path().filename();
    // rfind from position 0 can match only at the start, so this tests for the prefix.
    if (name.rfind(".velmar-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
      staged.push_back(entry.path());
  }
  return staged;
}

Served::Served() {
  int to[2], from[2];
  EXPECT_EQ(0, pipe(to));
  EXPECT_EQ(0, pipe(from));
  pid_ = fork();
  if (pid_ == 0) {
    dup2(to[0], 0);
    dup2(from[1], 1);
    // The child must drop its copy of to[1] above all: while it held that writing end, its own
    // input would never end.
    for (int fd : {to[0], to[1], from[0], from[1]}) close(fd);
    execl(Cli().c_str(), Cli().c_str(), "serve", static_cast<char*>(nullptr));
    // _exit leaves out the exit handlers and stream flushing that the child inherited from the
    // test process.
    _exit(127);
  }
  close(to[0]);
  // With this copy closed, a server that dies ends the reader's input instead of leaving the test
  // blocked.
  close(from[1]);
  out_ = to[1];
  in_ = from[0];
  writer_ = std::make_unique<FrameWriter>(out_);
  reader_ = std::make_unique<FrameReader>(in_);
  std::string magic;
  Frame hello;
  // The server speaks first. Its magic comes outside any frame and must be taken off the stream
  // before the first frame is read; our hello goes out last.
  EXPECT_TRUE(reader_->ReadRaw(kProtocolMagic.size(), &magic));
  EXPECT_EQ(kProtocolMagic, magic);
  EXPECT_TRUE(reader_->Read(&hello));
  Send(FrameType::kHello, PayloadWriter().U32(kProtocolVersion).bytes());
}

Served::~Served() {
  // The end of its input tells the server to finish, so this comes before the wait; one still
  // running after 10 seconds is killed. The reading end stays open until then, so that a late
  // write does not meet a closed pipe.
  close(out_);
  WaitForProgram(pid_, 10);
  close(in_);
}

void Served::Send(FrameType type, const std::string& payload) {
  writer_->Write(type, payload);
  // Without the flush a frame could stay buffered while the test waits for its answer.
  writer_->Flush();
}

Frame Served::Next() {
  Frame frame;
  EXPECT_TRUE(reader_->Read(&frame));
  return frame;
}

std::string Served::Result() {
  Frame frame = Next();
  EXPECT_EQ(FrameType::kResult, frame.type);
  PayloadReader in(frame.payload);
  // The payload is read in order, so values the test does not use are still read to reach the
  // reason.
  in.U64();
  bool landed = in.U8() != 0;
  in.U8();
  std::string reason = in.Text();
  return landed ? "" : reason;
}

// Sends all of `bytes` in a single data frame, with their count already given in the begin frame.
// It reads no answer; the caller does that with Result or Next.
void Served::Push(const std::string& relative, const std::string& bytes) {
  PayloadWriter begin;
  begin.U64(1)
      .Text(relative)
      .U8(1)
      .U32(0644)
      .U64(0)
      .U32(0)
      .U64(1700000000)
      .U32(0)
      .U64(bytes.size());
  Send(FrameType::kFileBegin, begin.bytes());
  Send(FrameType::kFileData, bytes);
  Send(FrameType::kFileEnd, PayloadWriter().U8(1).Text("").bytes());
}
