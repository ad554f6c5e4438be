#pragma once

// Starts a program of the build as a test needs it, without a shell: the
// words of its command line, what its standard input reads, and its standard
// output and standard error captured in files of a scratch directory.

#include <sys/types.h>

#include <string>
#include <vector>

/// What a finished program left: its exit status (128 + N when signal N
/// ended it, -1 when it could not be started) and its two outputs.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

/// Where a program's standard input comes from.
struct ProgramInput {
  /// The text it reads, then the end of the input.
  static ProgramInput Text(std::string text);
  /// A file or device opened for reading and writing, such as a terminal's
  /// side (a pseudo-terminal the test holds).
  static ProgramInput Device(std::string path);
  /// A pipe the test writes into while the program runs (see StartedProgram).
  static ProgramInput Pipe();

  enum class Kind { kText, kDevice, kPipe } kind = Kind::kText;
  std::string text_or_path;
};

/// A program started in the background. Its outputs go to the files out()
/// and err() while it runs, so that a test can watch them; Wait() collects
/// them with the exit status.
class StartedProgram {
 public:
  /// Starts `words` (words[0] a path) with `input`; `scratch` is a directory
  /// for the output files (out.txt and err.txt, replaced).
  StartedProgram(std::vector<std::string> words, const ProgramInput& input,
                 const std::string& scratch);
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  /// The program's pid; -1 when it could not be started.
  pid_t pid() const { return pid_; }
  /// Writes `text` to a ProgramInput::Pipe() input; false when it could not.
  bool Write(const std::string& text);
  /// Closes a pipe input: the program reads the end of its input.
  void CloseInput();
  /// What standard output holds so far.
  std::string OutSoFar() const;
  /// Waits for the end of the program, the pipe input closed first. With
  /// `seconds`, a program that outlives them is killed (its status 137), so
  /// that a hang fails its test and not the whole suite.
  ProgramRun Wait(int seconds = 0);

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string out_path_;
  std::string err_path_;
};

/// Runs `words` (words[0] a path) to its end, with `input` on standard input
/// and the outputs in `scratch`; one still running after `seconds` is killed.
ProgramRun RunProgram(std::vector<std::string> words, const ProgramInput& input,
                      const std::string& scratch, int seconds = 60);
