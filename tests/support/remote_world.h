// A sender and a recipient reachable both locally and through the tests'
// own sshd, and the check that a run with a far entry equals the local one.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/remote_protocol.h"
#include "tests/support/program_run.h"
#include "tests/support/ssh_server.h"
#include "tests/support/temp_dir.h"

std::string Cli();

/// The run's output with its timing and the far side's name taken out, so
/// that a remote run's reads as the local one's.
std::string Comparable(std::string text, const std::string& root, const std::string& shown);

/// Two trees, a sender and a recipient, in a directory of their own, and a
/// setup file that names them locally (Work, Stick) and through the test
/// sshd (FarWork, FarStick).
struct RemoteWorld {
  explicit RemoteWorld(const SshServer& server);
  ~RemoteWorld();
  RemoteWorld(const RemoteWorld&) = delete;
  RemoteWorld& operator=(const RemoteWorld&) = delete;
  std::string Dir(const std::string& name);
  std::string Far(const std::string& name) const;
  ProgramRun Sync(std::vector<std::string> words, const std::string& input = "");
  ScopedTempDir tmp;
  std::string old_temp;
  bool had_temp = false;
};

/// The sender's and the recipient's files before a run: something for every
/// decision (missing, newer, older, equal, bigger and smaller in size).
void FillTrees(const std::string& work, const std::string& stick);

/// Runs `options` from Work to Stick, then from Work to FarStick and from
/// FarWork to Stick, each on fresh trees that `fill` makes; the remote runs'
/// status, output, errors and recipient tree must equal the local run's,
/// whose status must be `local_status`.
void ExpectRemoteRunsEqualLocal(const SshServer& server, const std::string& what,
                                const std::vector<std::string>& options, const std::string& input,
                                const std::function<void(RemoteWorld&)>& fill,
                                int local_status = 0);

/// The processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent);

/// Staged copies left in `root`'s tree.
std::vector<std::string> StagedLeft(const std::string& root);

/// `velmar-cli serve` on two pipes, spoken to frame by frame.
class Served {
 public:
  Served();
  ~Served();
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;
  void Send(FrameType type, const std::string& payload = {});
  Frame Next();
  /// The reason of the next kResult frame ("" when it landed).
  std::string Result();
  void Push(const std::string& relative, const std::string& bytes);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::unique_ptr<FrameWriter> writer_;
  std::unique_ptr<FrameReader> reader_;
};
