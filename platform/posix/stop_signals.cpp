// The stop signals taken by a thread of their own, and a stop requested from
// inside the process.
#include "platform/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/process.h"

namespace platform {

namespace {

std::atomic<int> g_stop_signal{0};
std::atomic<bool> g_catching{false};
// The thread reading at a question, to be woken by kWakeSignal.
std::atomic<bool> g_reading{false};
pthread_t g_reader;
// Written once at the first stop, so that a poll on its reading end wakes.
int g_stop_pipe[2] = {-1, -1};

// Sent only to a thread that waits in an InterruptibleRead; its handler does
// nothing, but without SA_RESTART the read returns.
constexpr int kWakeSignal = SIGUSR1;

void OnWake(int) {}

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
  return set;
}

/// What the first stop does, wherever it came from.
void Stop(int signal) {
  int none = 0;
  if (!g_stop_signal.compare_exchange_strong(none, signal)) return;
  if (g_stop_pipe[1] >= 0) {
    char byte = 1;
    ssize_t unused = write(g_stop_pipe[1], &byte, 1);
    (void)unused;
  }
  StopStartedPrograms(signal);
  // A reader may be just about to block: wake it a few times, bounded.
  for (int i = 0; i < 50 && g_reading.load(); ++i) {
    pthread_kill(g_reader, kWakeSignal);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TakeSignals() {
  sigset_t set = StopSet();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) == 0) Stop(signal);
  }
}

}  // namespace

void CatchStopSignals() {
  if (g_catching.exchange(true)) return;
  struct sigaction wake {};
  wake.sa_handler = OnWake;
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = 0;  // no SA_RESTART: the read must return
  sigaction(kWakeSignal, &wake, nullptr);
  if (pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_stop_pipe[0] = g_stop_pipe[1] = -1;
  sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(TakeSignals).detach();
}

void RequestStop(int signal) {
  // Sent to ourselves, it reaches the thread that takes the signals, so the
  // caller never waits for a reader to wake.
  if (g_catching.load() && kill(getpid(), signal) == 0) return;
  Stop(signal);
}

void StopWhenParentEnds() {
  const char* given = std::getenv("VELMAR_PARENT_FD");
  if (!given) return;
  char* end = nullptr;
  long fd = std::strtol(given, &end, 10);
  // Our own programs are not to pass it on to theirs.
  unsetenv("VELMAR_PARENT_FD");
  struct stat st;
  if (*end != '\0' || fd < 3 || fd > 1023 || fstat(static_cast<int>(fd), &st) != 0 ||
      !S_ISFIFO(st.st_mode))
    return;
  fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  std::thread([fd = static_cast<int>(fd)] {
    // Nothing is ever written: the pipe reads as ended once the parent is gone.
    for (;;) {
      pollfd watched{fd, POLLIN, 0};
      if (poll(&watched, 1, -1) < 0 && errno == EINTR) continue;
      char byte;
      ssize_t got = read(fd, &byte, 1);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got > 0) continue;
      RequestStop(SIGHUP);
      return;
    }
  }).detach();
}

int StopSignal() { return g_stop_signal.load(); }

int StopDescriptor() { return g_stop_pipe[0]; }

const char* StopSignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}

InterruptibleRead::InterruptibleRead() {
  g_reader = pthread_self();
  g_reading = true;
}

InterruptibleRead::~InterruptibleRead() { g_reading = false; }

}  // namespace platform
