#pragma once

// The X headers define names such as None and Status as macros; they stay
// inside x_screen.cpp.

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
  /// The mapped window titled `title`, waited for up to `seconds`; 0 when none.
  XWindowId WaitForWindow(const char* title, int seconds);
  /// Position on the screen and size of `window`.
  bool Geometry(XWindowId window, int* x, int* y, int* width, int* height);
  /// Asks the window to close, as its close box does.
  void RequestClose(XWindowId window);

 private:
  XWindowId FindMapped(XWindowId parent, const char* title);

  void* display_;
};
