// Starting helper programs without a shell, waiting for them and stopping them.
#include "platform/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/open_files.h"
#include "platform/path.h"

extern char** environ;

namespace platform {

namespace {

// Programs started without waiting. Each has a thread of its own that waits
// for it, so it is reaped the moment it ends, whatever the caller is doing.
// Never destroyed: a waiting thread may outlive main().
struct Background {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
  int failed = 0;
  std::vector<std::string> failures;  // "NAME: why", since the last wait
};

// How a program that failed ended, in words.
std::string EndOf(const std::string& program, int status) {
  std::string name(LastName(program));
  if (status < 0) return name + ": could not be waited for";
  if (WIFSIGNALED(status)) return name + ": killed by signal " + std::to_string(WTERMSIG(status));
  return name + ": exit status " + std::to_string(WEXITSTATUS(status));
}

// Every started program that has not been reaped, foreground or not, so that
// a stop signal reaches them all; and the signal once one came.
struct Running {
  std::mutex mutex;
  std::vector<pid_t> pids;
  int stop_signal = 0;
  int stopped = 0;
};

Running& RunningPrograms() {
  static Running* running = new Running;
  return *running;
}

void Register(pid_t pid) {
  Running& running = RunningPrograms();
  std::lock_guard<std::mutex> lock(running.mutex);
  running.pids.push_back(pid);
  // Started just as the stop came: it goes the same way.
  if (running.stop_signal != 0 && kill(-pid, running.stop_signal) == 0) ++running.stopped;
}

void Unregister(pid_t pid) {
  Running& running = RunningPrograms();
  std::lock_guard<std::mutex> lock(running.mutex);
  std::erase(running.pids, pid);
}

Background& Programs() {
  static Background* programs = new Background;
  return *programs;
}

bool Failed(int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; }

int WaitForPid(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The descriptor a reporting program writes its records to.
constexpr int kResultFd = 3;
// The descriptor on which a started program watches for our end.
constexpr int kParentWatchFd = 4;
constexpr char kParentWatchVariable[] = "VELMAR_PARENT_FD";

// The read end of a pipe whose write end only this process holds; -1 until
// TieStartedProgramsToThisProcess. Far above the child's own numbers.
std::atomic<int> g_parent_watch{-1};

/// Our environment for a child, with `set` ("NAME=value") in place of any
/// variable of those names, and the parent watch's named when it has one.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(std::vector<std::string> set) : set_(std::move(set)) {
    if (g_parent_watch.load() >= 0)
      set_.push_back(std::string(kParentWatchVariable) + "=" + std::to_string(kParentWatchFd));
    auto replaced = [&](std::string_view variable) {
      if (variable.starts_with(std::string(kParentWatchVariable) + "=")) return true;
      for (const std::string& own : set_) {
        std::string_view name = std::string_view(own).substr(0, own.find('=') + 1);
        if (variable.starts_with(name)) return true;
      }
      return false;
    };
    for (char** variable = environ; *variable; ++variable) {
      if (!replaced(*variable)) pointers_.push_back(*variable);
    }
    for (std::string& own : set_) pointers_.push_back(own.data());
    pointers_.push_back(nullptr);
  }
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> set_;
  std::vector<char*> pointers_;
};

// Everything the child gets: /dev/null for its standard input and output, our
// standard error (so its failures reach the user), no other descriptor of
// ours, default signals, an empty signal mask, a new session; tied to us, the
// parent watch and SIGHUP at our end (PR_SET_PDEATHSIG, which only a child
// can ask for, hence fork and exec rather than posix_spawn). Between fork and
// exec the child makes system calls only: the other threads' locks are not
// its own. `result_fd` not negative: it becomes the child's descriptor 3.
// Returns 0 or the errno of what failed; a failed exec too, as posix_spawn
// would.
int Spawn(char* const* argv, char* const* environment, int result_fd, pid_t* pid) {
  int watch = g_parent_watch.load();
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return errno;
  // Far above the numbers the child gives out, so that no dup2 takes them.
  int report = fcntl(ends[1], F_DUPFD_CLOEXEC, kParentWatchFd + 6);
  close(ends[1]);
  if (report < 0) {
    int failed = errno;
    close(ends[0]);
    return failed;
  }
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) {
    auto fail = [report] {
      int failed = errno;
      (void)!write(report, &failed, sizeof failed);
      _exit(127);
    };
    for (int signal = 1; signal < NSIG; ++signal) {
      if (signal == SIGKILL || signal == SIGSTOP) continue;
      struct sigaction fallback {};
      fallback.sa_handler = SIG_DFL;
      sigaction(signal, &fallback, nullptr);
    }
    if (watch >= 0) {
      // Beside the pipe: the pipe ends only with our last thread, and with
      // the program's own reading of it; the signal comes as our thread ends.
      if (prctl(PR_SET_PDEATHSIG, SIGHUP) != 0) fail();
      if (getppid() != parent) _exit(128 + SIGHUP);  // we ended before the request took
    }
    if (setsid() < 0) fail();
    LowerOpenFileLimitForChild();
    auto open_as = [&](int target, int flags) {
      int fd = open("/dev/null", flags | O_CLOEXEC);
      if (fd < 0) fail();
      if (fd == target) {
        fcntl(fd, F_SETFD, 0);
        return;
      }
      if (dup2(fd, target) < 0) fail();
      close(fd);
    };
    open_as(0, O_RDONLY);
    open_as(1, O_WRONLY);
    if (result_fd >= 0 && dup2(result_fd, kResultFd) < 0) fail();
    if (watch >= 0) {
      if (result_fd < 0) open_as(kResultFd, O_RDONLY);
      if (dup2(watch, kParentWatchFd) < 0) fail();
    }
    int first_closed = watch >= 0 ? kParentWatchFd + 1 : result_fd >= 0 ? kResultFd + 1 : 3;
    // Marked rather than closed: the report pipe stays open up to the exec.
    if (close_range(first_closed, ~0U, CLOSE_RANGE_CLOEXEC) != 0) fail();
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv, environment);
    fail();
  }
  int failed = child < 0 ? errno : 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(report);
  if (child > 0) {
    int exec_error = 0;
    ssize_t got;
    do {
      got = read(ends[0], &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
      WaitForPid(child);
      failed = exec_error;
    } else {
      *pid = child;
    }
  }
  close(ends[0]);
  return failed;
}

}  // namespace

std::string FindProgram(std::string_view name) {
  if (name.empty() || name.find(kPathSeparator) != std::string_view::npos) return {};
  std::string beside = ProgramDirectory();
  if (!beside.empty()) {
    std::string candidate = JoinPath(beside, name);
    if (IsExecutableFile(candidate)) return candidate;
  }
  const char* search = std::getenv("PATH");
  if (!search) return {};
  std::string_view rest(search);
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view directory = rest.substr(0, colon);
    // An empty element means the current directory, which a tool's name
    // should never silently come from.
    if (!directory.empty()) {
      std::string candidate = JoinPath(directory, name);
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

StartResult StartHidden(const std::vector<std::string>& argv, Wait wait) {
  StartResult result;
  if (argv.empty()) return result;
  std::vector<char*> words;
  words.reserve(argv.size() + 1);
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);

  ChildEnvironment environment({});
  pid_t pid = -1;
  // A failed exec is reported by Spawn, so "could not be executed" is known
  // here, not only from the child's exit status.
  if (Spawn(words.data(), environment.get(), -1, &pid) != 0) return result;
  result.started = true;
  Register(pid);
  switch (wait) {
    case Wait::kForExit: {
      int status = WaitForPid(pid);
      Unregister(pid);
      result.exit_status = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return result;
    }
    case Wait::kNo:
      break;
  }
  Background& programs = Programs();
  {
    std::lock_guard<std::mutex> lock(programs.mutex);
    ++programs.running;
  }
  std::thread([pid, &programs, program = argv[0]] {
    int status = WaitForPid(pid);
    Unregister(pid);
    std::lock_guard<std::mutex> lock(programs.mutex);
    if (status < 0 || Failed(status)) {
      ++programs.failed;
      programs.failures.push_back(EndOf(program, status));
    }
    --programs.running;
    programs.ended.notify_all();
  }).detach();
  return result;
}

void ReapFinishedPrograms() {
  // Each background program is reaped by its waiting thread as soon as it
  // ends; this only gives those threads their turn.
  std::this_thread::yield();
}

int WaitForStartedPrograms(std::vector<std::string>* failures) {
  Background& programs = Programs();
  std::unique_lock<std::mutex> lock(programs.mutex);
  programs.ended.wait(lock, [&] { return programs.running == 0; });
  int failed = programs.failed;
  programs.failed = 0;
  if (failures) *failures = std::move(programs.failures);
  programs.failures.clear();
  return failed;
}

void TieStartedProgramsToThisProcess() {
  static std::once_flag once;
  std::call_once(once, [] {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    // The write end stays open here until the process ends, however it ends;
    // nothing is ever written to it.
    int read_end = fcntl(ends[0], F_DUPFD_CLOEXEC, 10);
    close(ends[0]);
    if (read_end >= 0) g_parent_watch = read_end;
  });
}

void StopStartedPrograms(int signal) {
  Running& running = RunningPrograms();
  std::lock_guard<std::mutex> lock(running.mutex);
  running.stop_signal = signal;
  // Each runs in a session of its own; its group holds whatever it started.
  for (pid_t pid : running.pids) {
    if (kill(-pid, signal) == 0) ++running.stopped;
  }
}

int StoppedPrograms() {
  Running& running = RunningPrograms();
  std::lock_guard<std::mutex> lock(running.mutex);
  return running.stopped;
}

void ShareOneHeap() { mallopt(M_ARENA_MAX, 1); }

int TakeResultPipe() {
  const char* named = std::getenv("VELMAR_RESULT_FD");
  if (!named || !*named) return -1;
  char* end = nullptr;
  long fd = std::strtol(named, &end, 10);
  if (*end != '\0' || fd < 0 || fd > 1 << 20) return -1;
  signal(SIGPIPE, SIG_IGN);
  return static_cast<int>(fd);
}

bool WriteAll(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t written = write(fd, data.data() + done, data.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

ReportingProgram::~ReportingProgram() {
  if (pipe_ >= 0) close(pipe_);
  if (pid_ > 0 && !ended_) Wait();
}

bool ReportingProgram::Start(const std::vector<std::string>& argv) {
  if (argv.empty() || pid_ > 0) return false;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  // Above 3, so that the child's dup2 to 3 always makes a fresh descriptor
  // without close-on-exec.
  int write_end = fcntl(ends[1], F_DUPFD_CLOEXEC, kResultFd + 1);
  close(ends[1]);
  if (write_end < 0) {
    close(ends[0]);
    return false;
  }
  std::vector<char*> words;
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  ChildEnvironment environment({"VELMAR_RESULT_FD=" + std::to_string(kResultFd)});

  pid_t pid = -1;
  int failed = Spawn(words.data(), environment.get(), write_end, &pid);
  close(write_end);
  if (failed != 0) {
    close(ends[0]);
    return false;
  }
  pid_ = pid;
  pipe_ = ends[0];
  Register(pid);
  return true;
}

ReportingProgram::Read ReportingProgram::ReadLine(std::string* line, int timeout_ms) {
  while (true) {
    std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      line->assign(buffer_, 0, end);
      buffer_.erase(0, end + 1);
      return Read::kLine;
    }
    if (pipe_ < 0) return Read::kEnd;
    pollfd wanted{pipe_, POLLIN, 0};
    int ready = poll(&wanted, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) return Read::kNothingYet;
    if (ready == 0) return Read::kNothingYet;
    char chunk[65536];
    ssize_t got = ready < 0 ? -1 : read(pipe_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(pipe_);
      pipe_ = -1;
      // A last line without its line end still counts.
      if (buffer_.empty()) return Read::kEnd;
      line->swap(buffer_);
      buffer_.clear();
      return Read::kLine;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

void ReportingProgram::Stop() {
  if (pid_ > 0 && !ended_) kill(-pid_, SIGTERM);
}

int ReportingProgram::Wait() {
  if (pid_ <= 0) return -1;
  if (ended_) return exit_status_;
  int status = WaitForPid(pid_);
  Unregister(pid_);
  ended_ = true;
  exit_status_ = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exit_status_;
}

}  // namespace platform
