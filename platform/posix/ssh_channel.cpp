// Starting the transport program with pipes, and its end.
#include "platform/ssh_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/error_text.h"

// Runs a transport program as a child with its standard input, output and error on pipes. Start
// keeps the near ends and gives the error pipe to a thread, which gathers the program's last words
// while callers move data over the other two. CloseInput ends the program's input, and Wait
// collects its exit, by signals once the time is up. The gathered text and its end flag are shared
// with that thread under error_mutex_.
extern char** environ;

namespace platform {
namespace {

constexpr std::size_t kKeptErrorBytes = 8192;

}  // namespace

// Input is closed first so that a program reading to its end can leave by itself before Wait turns
// to signals. The join is needed because destroying a joinable std::thread ends the process.
SshChannel::~SshChannel() {
  CloseInput();
  if (pid_ > 0) Wait(1);
  if (from_ >= 0) close(from_);
  if (error_reader_.joinable()) error_reader_.join();
}

bool SshChannel::Start(const std::vector<std::string>& words, std::string* err) {
  if (words.empty()) {
    SetError(err, "no transport command");
    return false;
  }
  int in[2], out[2], error[2];
  // dup2 clears close-on-exec on 0, 1 and 2, so the program keeps just those. If it inherited
  // in[1] as well, it would hold its own input open and never read an end.
  if (pipe2(in, O_CLOEXEC) != 0) return SetError(err, LastCallFailure("pipe", words[0])), false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return SetError(err, LastCallFailure("pipe", words[0])), false;
  }
  if (pipe2(error, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    return SetError(err, LastCallFailure("pipe", words[0])), false;
  }
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, error[1], 2);
  // The transport gets no stop signal of the terminal's: the run stops it
  // itself, after it has told the far side.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  // A signal mask survives exec: with SIGTERM blocked in the calling thread, the program would
  // never act on the one Wait sends.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  int failed = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // While this process held the write ends too, reads of from_ and error_ would never come to an
  // end.
  close(in[0]);
  close(out[1]);
  close(error[1]);
  // posix_spawnp returns its error number instead of relying on errno.
  if (failed != 0) {
    pid_ = -1;
    for (int fd : {in[1], out[0], error[0]}) close(fd);
    SetError(err, CallFailure("posix_spawnp", words[0], failed));
    return false;
  }
  to_ = in[1];
  from_ = out[0];
  error_ = error[0];
  error_reader_ = std::thread([this] {
    char buffer[1024];
    for (;;) {
      ssize_t got = read(error_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      std::lock_guard<std::mutex> hold(error_mutex_);
      error_text_.append(buffer, static_cast<std::size_t>(got));
      // Keeps the tail: 8000 bytes held and 1024 read make 9024, so the first 832 go.
      if (error_text_.size() > kKeptErrorBytes)
        error_text_.erase(0, error_text_.size() - kKeptErrorBytes);
    }
    close(error_);
    std::lock_guard<std::mutex> hold(error_mutex_);
    error_done_ = true;
    error_ended_.notify_all();
  });
  return true;
}

void SshChannel::CloseInput() {
  if (to_ >= 0) close(to_);
  to_ = -1;
}

// With 5 seconds, SIGTERM goes out after 5 and SIGKILL from 6 on, until the program is reaped.
// Later calls return the kept status.
int SshChannel::Wait(int seconds) {
  if (pid_ <= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  pid_t ended = 0;
  bool termed = false;
  while ((ended = waitpid(pid_, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, termed ? SIGKILL : SIGTERM);
      if (!termed) deadline += std::chrono::seconds(1);
      termed = true;
    }
    usleep(2000);
  }
  if (ended == pid_) {
    // Death by a signal reads as in a shell: SIGKILL, 9, gives 137.
    status_ = WIFEXITED(status)     ? WEXITSTATUS(status)
              : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                    : -1;
  }
  // A reaped number may be given to another process, which must not be signalled.
  pid_ = -1;
  return status_;
}

std::string SshChannel::ErrorText() {
  std::unique_lock<std::mutex> hold(error_mutex_);
  // A program that has ended may still have its last words in the pipe.
  if (pid_ <= 0 && status_ >= 0)
    error_ended_.wait_for(hold, std::chrono::milliseconds(500), [this] { return error_done_; });
  return error_text_;
}

long ReadPipe(int fd, char* buffer, std::size_t size, std::string* err) {
  for (;;) {
    ssize_t got = read(fd, buffer, size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) SetError(err, std::string("read: ") + std::strerror(errno));
    return static_cast<long>(got);
  }
}

// May write fewer bytes than asked; the caller sends the rest.
long WritePipe(int fd, const char* bytes, std::size_t size) {
  for (;;) {
    ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    return static_cast<long>(written);
  }
}

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

// Also true at a hang-up, where a read returns 0 without blocking.
bool InputWaiting(int fd) {
  pollfd watch{fd, POLLIN, 0};
  return poll(&watch, 1, 0) == 1;
}

// A hang-up can show while unread bytes are still in the pipe.
bool PipeHungUp(int fd) {
  pollfd watch{fd, POLLIN, 0};
  return poll(&watch, 1, 0) == 1 && (watch.revents & (POLLHUP | POLLERR)) != 0;
}

// Quotes and backslashes are ordinary characters here, so no word can hold a blank.
std::vector<std::string> SplitCommandWords(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  for (char c : command) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      continue;
    }
    word += c;
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace platform
