// Starting a program of the build with its streams given, waiting for it,
// and a run to its end with its outputs captured: for the tests that run
// velmar-cli and the helper programs.
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.h"

extern char** environ;

pid_t StartProgram(std::vector<std::string> words, const ProgramStreams& streams) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Both ends close on exec, so the program holds only the copy it reads
  // and sees the end of its input when the test closes the writing end.
  int pipe_ends[2] = {-1, -1};
  if (streams.in_pipe) {
    *streams.in_pipe = -1;
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (streams.in_pipe) {
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
  } else {
    int mode = streams.in_terminal ? O_RDWR | O_NOCTTY : O_RDONLY;
    posix_spawn_file_actions_addopen(&actions, 0, streams.in.c_str(), mode, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, streams.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, streams.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (streams.own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (streams.in_pipe) {
    close(pipe_ends[0]);
    if (pid > 0) {
      *streams.in_pipe = pipe_ends[1];
    } else {
      close(pipe_ends[1]);
    }
  }
  return pid;
}

int WaitForProgram(pid_t pid, int seconds) {
  if (pid <= 0) return -1;
  int status = 0;
  pid_t ended = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (seconds > 0 && (ended = waitpid(pid, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (ended == 0) ended = waitpid(pid, &status, 0);
  if (ended != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProgramRun RunProgram(std::vector<std::string> words, const std::string& input,
                      const std::string& scratch, int seconds) {
  ProgramStreams streams;
  streams.in = scratch + "/in.txt";
  streams.out = scratch + "/out.txt";
  streams.err = scratch + "/err.txt";
  WriteFile(streams.in, input);
  ProgramRun run;
  run.status = WaitForProgram(StartProgram(std::move(words), streams), seconds);
  run.out = ReadFile(streams.out);
  run.err = ReadFile(streams.err);
  return run;
}

namespace {

/// Whether a process other than a zombie is in the group `group`.
bool GroupLives(pid_t group) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // After the name in parentheses: the state, the parent, the group.
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long parent = 0, process_group = 0;
    if (!(rest >> state >> parent >> process_group)) continue;
    if (process_group == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

}  // namespace

bool WaitForGroupToEnd(pid_t group, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (GroupLives(group)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
