// A program started with two pipes, one to its standard input and one from
// its standard output: the transport to another machine (ssh and the far
// side's velmar-cli behind it).
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class SshChannel {
 public:
  SshChannel() = default;
  /// Ends the program (SIGTERM, then SIGKILL) if it still runs.
  ~SshChannel();
  SshChannel(const SshChannel&) = delete;
  SshChannel& operator=(const SshChannel&) = delete;

  /// Starts `words` (words[0] looked up on PATH), no shell in between; its
  /// standard error is kept (the last few kilobytes) for the messages.
  bool Start(const std::vector<std::string>& words, std::string* err);

  /// Where the program's standard input is written and its output read.
  int to_program() const { return to_; }
  int from_program() const { return from_; }

  /// Closes the pipe to the program: it sees the end of its input.
  void CloseInput();
  /// Waits for the program's end, at most `seconds`, then kills it: its exit
  /// status, 128 + N when signal N ended it, -1 when unknown.
  int Wait(int seconds);
  /// What the program wrote on its standard error, so far; once it has
  /// ended, all of it (waiting a moment for the last bytes).
  std::string ErrorText();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int error_ = -1;
  int status_ = -1;
  std::thread error_reader_;
  std::mutex error_mutex_;
  std::condition_variable error_ended_;
  bool error_done_ = false;
  std::string error_text_;
};

/// read(2) on a pipe, an interrupted call tried again: the bytes read, 0 at
/// the end, -1 with `err` set.
long ReadPipe(int fd, char* buffer, std::size_t size, std::string* err);
/// write(2) on a pipe, likewise: the bytes written, -1 once the reader is gone.
long WritePipe(int fd, const char* bytes, std::size_t size);

/// Whether input waits on `fd` now (poll with no wait).
bool InputWaiting(int fd);
/// Whether the other end of the pipe `fd` is gone (POLLHUP or POLLERR now).
bool PipeHungUp(int fd);

/// A write into a pipe whose reader is gone fails with EPIPE instead of
/// ending this process.
void IgnoreBrokenPipes();

/// Splits a command given as one text (--ssh, VELMAR_SSH) into its words at
/// spaces and tabs; no quote, variable or other shell syntax is read.
std::vector<std::string> SplitCommandWords(const std::string& command);

}  // namespace platform
