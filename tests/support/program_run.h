#pragma once

// Starts a program of the build as a test needs it, without a shell: the
// words of its command line and where its three standard streams go, or,
// for a run to its end, its input given and its two outputs captured.

#include <sys/types.h>

#include <string>
#include <vector>

/// Where a started program's standard streams go.
struct ProgramStreams {
  std::string in = "/dev/null";  ///< the file its standard input reads
  int* in_pipe = nullptr;        ///< or, when set, a new pipe; this gets its writing end
  bool in_terminal = false;      ///< `in` is a terminal's side, opened for reading and writing
  std::string out = "/dev/null";
  std::string err = "/dev/null";
  bool own_group = false;  ///< in a process group of its own, which its helpers share
};

/// Starts `words` (words[0] a path) with `streams`; its pid, or -1 when it
/// could not be started. The output files are created or emptied.
pid_t StartProgram(std::vector<std::string> words, const ProgramStreams& streams);

/// Waits for the end of program `pid`: its exit status, or -1 when a signal
/// ended it (a program that is to exit 128 + N on signal N must do so itself).
/// With `seconds`, a program that outlives them is killed, so that a hang
/// fails its test and not the whole suite.
int WaitForProgram(pid_t pid, int seconds = 0);

/// Waits, for `seconds` at most, until no process of the group `group` lives
/// on (zombies not counted); false when one still does.
bool WaitForGroupToEnd(pid_t group, int seconds);

/// What a finished program left: its exit status (as WaitForProgram gives it)
/// and its two outputs.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs `words` to its end with `input` on standard input; the input and the
/// outputs pass through in.txt, out.txt and err.txt in `scratch`. One still
/// running after `seconds` is killed.
ProgramRun RunProgram(std::vector<std::string> words, const std::string& input,
                      const std::string& scratch, int seconds = 60);
