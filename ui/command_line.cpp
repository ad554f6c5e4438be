// --help and --version of the window program, answered without a display.
#include "ui/command_line.h"

#include <cstdio>
#include <cstring>

#include "engine/texts.h"
#include "velmar_version.h"

namespace {

constexpr TextPair kWindowHelp = {
    "Aufruf: velmar [-h | --help | --version]\n"
    "\n"
    "Velmar gleicht einen Verzeichnisbaum (Absender) mit einem anderen (Empfänger)\n"
    "ab: ein Fenster, ein Abgleich. Die Verzeichnisse stehen in der Datei setup.def\n"
    "(neben dem Programm, im aktuellen Verzeichnis oder in ~/.config/velmar).\n"
    "velmar-cli tut dasselbe ohne Fenster. Mehr dazu: man velmar\n",
    "Usage: velmar [-h | --help | --version]\n"
    "\n"
    "Velmar brings one directory tree (the sender) up to date with another (the\n"
    "recipient): one window, one run. The directories are named in the file\n"
    "setup.def (beside the program, in the current directory or in\n"
    "~/.config/velmar). velmar-cli does the same without a window. More: man velmar\n"};

}  // namespace

// Scans the words from left to right and stops at the first one it knows: `velmar --version
// --help` prints only the version. `status` is written only when the result is true; on false the
// caller's value stays as it was.
bool AnswerCommandLine(int argc, char* argv[], int* status) {
  for (int i = 1; i < argc; ++i) {
    // A bare -- ends the scan, so in `velmar -- --help` the --help is not answered here.
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("velmar (Velmar) %s\n", kVelmarVersion);
      *status = 0;
      return true;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      // The language has to be chosen before Get() picks a column of kWindowHelp. The version line
      // needs no such step, being the same in both languages.
      SelectLanguage();
      std::fputs(kWindowHelp.Get(), stdout);
      *status = 0;
      return true;
    }
  }
  return false;
}
