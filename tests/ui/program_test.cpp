// The real program, started as a process of its own on the test's display.

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/statusbr.h>
#include <wx/uiaction.h>

#include "platform/files.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/x_screen.h"

namespace {

using std::chrono::milliseconds;

constexpr char kTitle[] = "Velmar v0.6b";

// The program in the build directory, run in `cwd`; killed if it is still
// running when the object goes.
class ProgramProcess {
 public:
  ProgramProcess(const std::string& cwd, bool with_display) {
    std::string program = platform::ProgramDirectory() + "/velmar";
    int pipe_fds[2];
    EXPECT_EQ(0, pipe(pipe_fds));
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipe_fds[1], 2);
      close(pipe_fds[0]);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      if (!with_display) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
      }
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipe_fds[1]);
    stderr_fd_ = pipe_fds[0];
  }
  ~ProgramProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stderr_fd_ >= 0) close(stderr_fd_);
  }

  /// Waits up to `seconds` for the program to end; its exit status, or -1
  /// when it is still running or did not exit normally.
  int WaitForExit(int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(milliseconds(50));
    }
    return -1;
  }

  /// What the program wrote to its standard error (once it has ended).
  std::string Errors() {
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(stderr_fd_, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  pid_t pid_ = -1;
  int stderr_fd_ = -1;
  bool exited_ = false;
};

void WriteSetup(const ScopedTempDir& dir) {
  WriteFile(dir.Join("sender/a.txt"), "a\n");
  WriteFile(dir.Join("recipient/.keep"), "");
  WriteFile(dir.Join("setup.def"),
            "Sender=" + dir.Join("sender") + "\nRecipient=" + dir.Join("recipient") + "\n");
}

// The height of a frame's status line on this display and theme.
int StatusLineHeight() {
  wxFrame frame(nullptr, wxID_ANY, "probe");
  wxStatusBar* bar = frame.CreateStatusBar(1);
  return bar->GetSize().y;
}

}  // namespace

TEST(ProgramProcess, CancelButtonEndsItWithStatusZero) {
  ScopedTempDir dir;
  WriteSetup(dir);
  DisplayProbe screen;
  ASSERT_TRUE(screen.IsOpen());
  ProgramProcess program(dir.path(), true);
  XWindowId window = screen.WaitForWindow(kTitle, 20);
  ASSERT_NE(0u, window) << "no window titled " << kTitle << "; " << program.Errors();
  int x, y, width, height;
  ASSERT_TRUE(screen.Geometry(window, &x, &y, &width, &height));
  // The Cancel button's centre, by its place in the dialog template
  // (x 227 + 75/2, y 152 + 16/2 of 311 x 173 dialog units); the frame's
  // status line below the dialog is as high as one of this program's.
  height -= StatusLineHeight();
  int cancel_x = x + width * (227 * 2 + 75) / (311 * 2);
  int cancel_y = y + height * (152 + 8) / 173;
  std::this_thread::sleep_for(milliseconds(500));
  wxUIActionSimulator mouse;
  mouse.MouseMove(cancel_x, cancel_y);
  std::this_thread::sleep_for(milliseconds(200));
  mouse.MouseClick();
  EXPECT_EQ(0, program.WaitForExit(20));
  EXPECT_FALSE(Exists(dir.Join("recipient/a.txt")));
}

TEST(ProgramProcess, CloseBoxEndsItWithStatusZero) {
  ScopedTempDir dir;
  WriteSetup(dir);
  DisplayProbe screen;
  ASSERT_TRUE(screen.IsOpen());
  ProgramProcess program(dir.path(), true);
  XWindowId window = screen.WaitForWindow(kTitle, 20);
  ASSERT_NE(0u, window) << program.Errors();
  std::this_thread::sleep_for(milliseconds(300));
  screen.RequestClose(window);
  EXPECT_EQ(0, program.WaitForExit(20));
  EXPECT_FALSE(Exists(dir.Join("recipient/a.txt")));
}

TEST(ProgramProcess, WithoutDisplayItSaysSo) {
  ScopedTempDir dir;
  WriteSetup(dir);
  ProgramProcess program(dir.path(), false);
  EXPECT_EQ(1, program.WaitForExit(20));
  EXPECT_NE(std::string::npos, program.Errors().find("cannot open the display"))
      << program.Errors();
}
