// velmar-cli's progress line on a terminal of its own (a pseudo-terminal):
// the first copy into an empty folder shows it as the update does, and a
// terminal without cursor control gets no escape sequence.

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

/// What a program wrote to its terminal, each piece with the seconds since
/// its start at which it came.
struct TerminalRun {
  std::vector<std::pair<double, std::string>> pieces;
  double seconds = 0;  ///< until the terminal closed
  int status = -1;

  std::string Text() const {
    std::string text;
    for (const auto& [at, piece] : pieces) text += piece;
    return text;
  }
};

/// Runs `words` with standard input, output and error on a new pseudo-terminal,
/// with TERM set to `term`.
TerminalRun RunOnTerminal(const std::vector<std::string>& words, const char* term) {
  TerminalRun run;
  int master = -1;
  Clock::time_point start = Clock::now();
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    setenv("TERM", term, 1);
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  char buffer[4096];
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 60000) <= 0) break;
    ssize_t n = read(master, buffer, sizeof buffer);
    // The terminal reads EIO once the program and its children have closed it.
    if (n <= 0) break;
    double at = std::chrono::duration<double>(Clock::now() - start).count();
    run.pieces.emplace_back(at, std::string(buffer, static_cast<std::size_t>(n)));
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

/// Takes back a TEMP that an earlier test pointed into its own directory.
struct ForgetTemp {
  ForgetTemp() { unsetenv("TEMP"); }
};

class TerminalProgress : public ::testing::Test, ForgetTemp {
 protected:
  TerminalProgress() {
    setenv("LANG", "C", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("TEMP", tmp_.Join("temp").c_str(), 1);
    WriteFile(tmp_.Join("temp/.keep"), "");
    WriteFile(tmp_.Join("setup.def"),
              "Work=" + tmp_.Join("work") + "\nStick=" + tmp_.Join("stick") + "\n");
    WriteFile(tmp_.Join("stick/.keep"), "");
    std::remove(tmp_.Join("stick/.keep").c_str());
  }

  /// `directories` of 300 files of 1 KiB each in the sender.
  void MakeSender(int directories) {
    std::string block(1024, 'x');
    for (int d = 0; d < directories; ++d) {
      std::string directory = tmp_.Join("work/d" + std::to_string(d));
      std::filesystem::create_directories(directory);
      for (int f = 0; f < 300; ++f)
        std::ofstream(directory + "/f" + std::to_string(f), std::ios::binary) << block;
    }
  }

  TerminalRun FirstCopy(const char* term) {
    return RunOnTerminal({platform::ProgramDirectory() + "/velmar-cli", "--setup",
                          tmp_.Join("setup.def"), "sync", "Work", "Stick", "--batch", "--no-log"},
                         term);
  }

  ScopedTempDir tmp_;
};

// Before, the first copy showed "1 files, 10.7 KiB, 1.1 KiB/s" until the copy
// program had ended: its records came all at once, at its end.
TEST_F(TerminalProgress, FirstCopyShowsTheLineWhileTheCopyProgramRuns) {
  // Enough files that the copy takes about a second: the time goes into
  // the files, not their bytes, which the page cache takes at once.
  MakeSender(100);
  TerminalRun run = FirstCopy("xterm");
  ASSERT_EQ(0, run.status) << run.Text();
  static const std::regex kLine("\r(\\d+)/30000 files, [0-9.]+ [KMGT]?i?B, ([0-9.]+) [KMGT]?i?B/s");
  // A line that moves while the copy program runs: one with a rate that
  // counts some of the files but not yet all. How soon it comes depends on
  // the machine's speed, not on the line.
  bool moving = false;
  unsigned lines = 0;
  for (const auto& [at, piece] : run.pieces) {
    for (std::sregex_iterator it(piece.begin(), piece.end(), kLine), end; it != end; ++it) {
      ++lines;
      unsigned long done = std::stoul((*it)[1].str());
      if (std::stod((*it)[2].str()) > 0 && done > 0 && done < 30000) moving = true;
    }
  }
  std::string text = run.Text();
  EXPECT_TRUE(moving) << "no line while the copy ran: " << lines << " lines in " << run.seconds
                      << " s:\n"
                      << text;
  std::string summary = text.substr(text.rfind("Summary: "));
  EXPECT_TRUE(std::regex_search(summary, std::regex("^Summary: 30000 created, 0 overwritten, 0 "
                                                    "kept, 0 declined, 0 failed in [0-9.]+ s, "
                                                    "29.3 MiB(, [0-9.]+ [KMGT]?i?B/s)?\\.")))
      << summary;
  EXPECT_NE(std::string::npos, text.find("\033[K")) << "xterm erases with its sequence";
}

TEST_F(TerminalProgress, DumbTerminalGetsNoEscapeSequence) {
  MakeSender(2);
  TerminalRun run = FirstCopy("dumb");
  ASSERT_EQ(0, run.status) << run.Text();
  std::string text = run.Text();
  EXPECT_NE(std::string::npos, text.find("/600 files, ")) << text;
  EXPECT_EQ(std::string::npos, text.find('\033')) << text;
}

}  // namespace
