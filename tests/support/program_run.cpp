// Starting a program of the build with its input given and its outputs
// captured, for the tests that run velmar-cli and the helper programs.
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/temp_dir.h"

extern char** environ;

ProgramInput ProgramInput::Text(std::string text) { return {Kind::kText, std::move(text)}; }

ProgramInput ProgramInput::Device(std::string path) { return {Kind::kDevice, std::move(path)}; }

ProgramInput ProgramInput::Pipe() { return {Kind::kPipe, {}}; }

StartedProgram::StartedProgram(std::vector<std::string> words, const ProgramInput& input,
                               const std::string& scratch)
    : out_path_(scratch + "/out.txt"), err_path_(scratch + "/err.txt") {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_ends[2] = {-1, -1};
  std::string in_path = scratch + "/in.txt";
  switch (input.kind) {
    case ProgramInput::Kind::kText:
      WriteFile(in_path, input.text_or_path);
      posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
      break;
    case ProgramInput::Kind::kDevice:
      posix_spawn_file_actions_addopen(&actions, 0, input.text_or_path.c_str(),
                                       O_RDWR | O_NOCTTY, 0);
      break;
    case ProgramInput::Kind::kPipe:
      if (pipe2(pipe_ends, O_CLOEXEC) != 0) pipe_ends[0] = pipe_ends[1] = -1;
      // dup2 clears close-on-exec on the copy the program reads.
      if (pipe_ends[0] >= 0) posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
      break;
  }
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  bool can_start = input.kind != ProgramInput::Kind::kPipe || pipe_ends[0] >= 0;
  if (!can_start ||
      posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_ends[0] >= 0) close(pipe_ends[0]);
  input_ = pipe_ends[1];
}

StartedProgram::~StartedProgram() {
  CloseInput();
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool StartedProgram::Write(const std::string& text) {
  if (input_ < 0) return false;
  return write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void StartedProgram::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

std::string StartedProgram::OutSoFar() const { return ReadFile(out_path_); }

ProgramRun StartedProgram::Wait(int seconds) {
  CloseInput();
  ProgramRun run;
  if (pid_ > 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    pid_t ended = 0;
    while (seconds > 0 && (ended = waitpid(pid_, &status, WNOHANG)) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (ended == 0) ended = waitpid(pid_, &status, 0);
    if (ended == pid_) {
      if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) run.status = 128 + WTERMSIG(status);
    }
    pid_ = -1;
  }
  run.out = ReadFile(out_path_);
  run.err = ReadFile(err_path_);
  return run;
}

ProgramRun RunProgram(std::vector<std::string> words, const ProgramInput& input,
                      const std::string& scratch, int seconds) {
  StartedProgram program(std::move(words), input, scratch);
  return program.Wait(seconds);
}
