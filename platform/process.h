// Starting helper programs without a shell, waiting for them, stopping them and
// tying them to this process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// Full path of a helper program: beside the running program first, then on
/// the search path. Empty when it is in neither.
std::string FindProgram(std::string_view name);

enum class Wait { kNo, kForExit };

struct StartResult {
  bool started = false;  ///< false when the program could not be executed
  int exit_status = -1;  ///< with Wait::kForExit: the exit code, -1 if killed
};

/// Starts `argv` (argv[0] a path) without a shell, each argument one word,
/// with standard input and output on /dev/null and our standard error (where
/// it says what failed), in a session of its
/// own so that it outlives us. Programs not waited for are reaped later.
StartResult StartHidden(const std::vector<std::string>& argv, Wait wait);

/// A helper program started as StartHidden starts it, which tells what it
/// does on a pipe: its descriptor 3 is the pipe's write end, named to it in
/// the environment as VELMAR_RESULT_FD=3. A stop signal reaches it as it
/// reaches every started program (StopStartedPrograms).
class ReportingProgram {
 public:
  ReportingProgram() = default;
  /// Waits for a program still running: none is left behind unreaped.
  ~ReportingProgram();
  ReportingProgram(const ReportingProgram&) = delete;
  ReportingProgram& operator=(const ReportingProgram&) = delete;

  /// posix_spawn of `argv` (argv[0] a path); false when it could not be executed.
  bool Start(const std::vector<std::string>& argv);

  enum class Read { kLine, kNothingYet, kEnd };
  /// The next whole line it wrote, without its line end, waiting at most
  /// `timeout_ms` (poll); kEnd once it and all it started closed the pipe.
  Read ReadLine(std::string* line, int timeout_ms);

  /// kill(-pid, SIGTERM): the program's whole process group stops as a
  /// stop signal stops it.
  void Stop();

  /// waitpid: its exit code, -1 when a signal ended it or it was not started.
  int Wait();

 private:
  int pid_ = -1;
  int pipe_ = -1;
  std::string buffer_;
  bool ended_ = false;
  int exit_status_ = -1;
};

/// In a program started as a ReportingProgram: the write end of its pipe,
/// as VELMAR_RESULT_FD names it; -1 when there is none. From then on a
/// reader that has gone makes a write fail instead of ending the program
/// (SIGPIPE is ignored).
int TakeResultPipe();

/// Every thread's allocations come from one heap: in a program whose
/// workers free what another thread made (the copier's jobs), a heap a
/// thread keeps only holds freed memory. Call before the first thread.
void ShareOneHeap();

/// Writes all of `data` to `fd`; false once a write fails.
bool WriteAll(int fd, std::string_view data);

/// Collects programs started without waiting that have ended, so that no
/// zombie stays while the program runs on. Each such program is waited for by
/// a thread of its own from its start, so this only gives those threads a turn.
void ReapFinishedPrograms();

/// Waits until every program started without waiting has ended; returns how
/// many of those that ended since the last call failed (non-zero exit or
/// killed), and puts into `failures` one "NAME: how it ended" for each.
int WaitForStartedPrograms(std::vector<std::string>* failures = nullptr);

/// From now on every program started here is told when this process ends,
/// however it ends (also by SIGKILL): it gets, as VELMAR_PARENT_FD, the read
/// end of a pipe whose write end only this process holds, and our own
/// programs stop there as a SIGHUP would stop them (StopWhenParentEnds in
/// platform/stop_signals.h). Beside the pipe, SIGHUP comes as soon as the
/// thread that started a program ends (PR_SET_PDEATHSIG), so a tied program
/// is started and waited for on one thread. For a run that waits for its
/// programs; without this call they may outlive us.
void TieStartedProgramsToThisProcess();

/// Sends `signal` to the process group of every started program that has not
/// ended yet, and to any started from now on; the programs are still waited
/// for as before.
void StopStartedPrograms(int signal);

/// How many programs StopStartedPrograms has reached.
int StoppedPrograms();

}  // namespace platform
