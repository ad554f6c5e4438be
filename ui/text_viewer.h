// Showing text files in the desktop's viewer: the help and licence texts
// and the run log.
#pragma once

#include <string>

/// Opens a text file for the user to read; the tests put a recorder in its
/// place.
class TextViewer {
 public:
  virtual ~TextViewer() = default;
  /// Opens the file `path` and does not wait for it; false, with nothing
  /// started, when no program is set up to show it.
  virtual bool Show(const std::string& path) = 0;
};

/// The desktop's default viewer (xdg-open), where it shows text files in a
/// window: not when there is no xdg-open, no default for text files, or one
/// that runs in a terminal, which would open unseen.
TextViewer& DesktopTextViewer();

/// The text file `name` from the current directory, else from beside the
/// program; `name` itself when it is in neither.
std::string LocateTextFile(const char* name);
