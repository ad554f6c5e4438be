#pragma once

/// Opens the text file `name` in the desktop's default viewer (xdg-open)
/// and does not wait for it. The file is taken from the current directory,
/// else from beside the program. A missing viewer or file is not reported.
void ShowTextFile(const char* name);
