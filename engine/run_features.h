// What a run does beyond its mode, as the console's command line asks for
// it; the window asks for none, and the trees' own files (a pattern file, a
// versions folder) add theirs in either.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class CopyHooks;
}

/// How a run reaches an entry on another machine.
struct RemoteOptions {
  std::string ssh;              ///< --ssh CMD; empty: VELMAR_SSH, else "ssh"
  std::string remote_cli;       ///< --remote-cli PATH; empty: VELMAR_REMOTE_CLI, else "velmar-cli"
  std::uint64_t bandwidth = 0;  ///< --bwlimit, bytes a second; 0 no limit
};

struct RunFeatures {
  /// --exclude PATTERN, in order; the pattern files at both roots join them.
  std::vector<std::string> exclude;
  /// --exclude-from FILE, in order: pattern files of their own.
  std::vector<std::string> exclude_from;
  /// --mode mirror: the DateTime decisions, then what the sender lacks removed.
  bool mirror = false;
  /// --yes: a mirror run may remove more than half of the recipient's files.
  bool big_removals = false;
  /// --checksum: pairs whose dates agree are copied when their bytes differ.
  bool checksum = false;
  /// --moves: a missing file that the recipient holds at a path the sender
  /// lacks (same size, time and bytes) is renamed there in a mirror, and
  /// copied from it in the other modes, instead of copied from the sender.
  bool moves = false;
  /// The tests' way into the run's copies; nullptr: none.
  platform::CopyHooks* copy_hooks = nullptr;
  RemoteOptions remote;
};
