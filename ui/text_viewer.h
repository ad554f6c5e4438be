// Showing the help and licence texts in the desktop's viewer.
#pragma once

#include <string>

/// Opens the text file `name` in the desktop's default viewer (xdg-open)
/// and does not wait for it. The file is taken from the current directory,
/// else from beside the program; `path` is set to the one taken. False,
/// with nothing started, when no program is set up that shows text files
/// in a window (no xdg-open, no default for text files, or one that runs in
/// a terminal, which would open unseen).
bool ShowTextFile(const char* name, std::string* path);
