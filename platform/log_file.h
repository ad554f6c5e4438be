// Where the run log lives, and appending to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

/// Older logs kept beside the run log: velmar.log.1 to velmar.log.20.
inline constexpr int kRunLogsKept = 20;

/// Where the run log lives: $XDG_STATE_HOME/velmar/velmar.log, or
/// ~/.local/state/velmar/velmar.log when that is unset, empty or relative;
/// empty when there is no home either.
std::string RunLogPath();

/// The run log, open while a run appends its block to it, a batch of whole
/// lines at a time. Blocks of runs side by side may alternate by batches;
/// each batch written after another run's, or into a fresh file after a
/// rotation, begins with the caller's resume line, so that every line can
/// be told to its run.
class RunLogFile {
 public:
  RunLogFile() = default;
  ~RunLogFile();
  RunLogFile(const RunLogFile&) = delete;
  RunLogFile& operator=(const RunLogFile&) = delete;

  /// Makes the missing directories (mkdir, mode 0700) and opens the log at
  /// `path`: its directory held (O_DIRECTORY|O_NOFOLLOW) and used only when
  /// it is this user's and writable by no one else; the log opened with
  /// O_APPEND|O_NOFOLLOW|O_NONBLOCK (a FIFO at its name never blocks) and
  /// used only when it is a regular file of this user's. False, with `err`
  /// saying why, otherwise.
  bool Open(const std::string& path, std::uint64_t limit, std::string* err);
  bool is_open() const { return fd_ >= 0; }

  /// Appends `text` under the lock that every run takes on velmar.log.lock
  /// beside the log (flock). The first batch of a run that finds the log at
  /// or past the limit first makes it ".1", ".1" becomes ".2" and so on:
  /// the log and kRunLogsKept older ones are kept, each older one holding
  /// at least one run. `resume` goes first where the batch would not follow
  /// ours.
  bool Append(std::string_view text, std::string_view resume, std::string* err);

 private:
  bool OpenLog(std::string* err);
  bool Rotate(std::string* err);

  int directory_fd_ = -1;
  int fd_ = -1;
  int lock_fd_ = -1;
  std::string directory_;
  std::string name_;
  std::uint64_t limit_ = 0;
  std::int64_t end_ = -1;  ///< where our last batch ended; -1 before the first
};

/// Standard error goes to a terminal.
bool StandardErrorIsTerminal();

}  // namespace platform
