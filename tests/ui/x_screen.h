// The test's own view of the X display, the window manager and xdotool.
#pragma once

// The X headers define names such as None and Status as macros; they stay
// inside x_screen.cpp.

#include <string>

/// An X window id.
using XWindowId = unsigned long;

/// A connection of the test's own to the display, to find and close another
/// program's window.
class DisplayProbe {
 public:
  DisplayProbe();
  ~DisplayProbe();
  DisplayProbe(const DisplayProbe&) = delete;
  DisplayProbe& operator=(const DisplayProbe&) = delete;

  bool IsOpen() const { return display_ != nullptr; }
  /// The mapped window titled `title`, waited for up to `seconds` (0: looked
  /// for once); 0 when none.
  XWindowId WaitForWindow(const char* title, int seconds);
  /// Position on the screen and size of `window`.
  bool Geometry(XWindowId window, int* x, int* y, int* width, int* height);
  /// Asks the window to close, as its close box does.
  void RequestClose(XWindowId window);
  /// Sends the window manager's ping (_NET_WM_PING) to `window`; true when
  /// its program answers within `milliseconds`.
  bool Ping(XWindowId window, int milliseconds);
  /// The width of the window manager's frame around `window`: its left and
  /// right edges and the height of its title bar (_NET_FRAME_EXTENTS).
  bool FrameExtents(XWindowId window, int* left, int* right, int* top);
  /// Colour of the screen's pixel at x, y, as 0xRRGGBB.
  unsigned long PixelAt(int x, int y);

 private:
  XWindowId FindMapped(XWindowId parent, const char* title);

  void* display_;
};

/// Runs openbox on the display for the life of the object, as the desktop
/// the program meets. Running() is false (and says why in `reason`) when it
/// or xdotool, which the tests drive the program with, is not installed, or
/// when it does not come up.
class WindowManager {
 public:
  WindowManager();
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool Running() const { return running_; }
  const char* reason() const { return reason_; }

 private:
  int pid_ = -1;
  bool running_ = false;
  const char* reason_ = "";
};

/// Runs xdotool with `arguments` (real pointer and key events through the
/// X server's test extension); true when it succeeded.
bool Xdotool(const std::string& arguments);
