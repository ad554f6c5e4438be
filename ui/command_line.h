// The few command-line words the window program answers before any window opens.
#pragma once

/// Answers --help (-h) and --version before any window opens, so they work
/// without a display too. True when one was answered; `status` is then the
/// exit status. Every other word is left to the window system, as before.
bool AnswerCommandLine(int argc, char* argv[], int* status);
