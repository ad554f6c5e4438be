// The class library's program entry: starts wxWidgets and the window system,
// runs OwlMain and returns its status.

#include <cstdio>

#include <wx/app.h>
#include <wx/init.h>

#include "ui/command_line.h"
#include "ui/owl/application.h"

int main(int argc, char* argv[]) {
  int status = 0;
  if (AnswerCommandLine(argc, argv, &status)) return status;
  wxApp::SetInstance(new wxApp());
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr,
                 "%s: cannot open the display; the window needs a desktop (is DISPLAY set?)\n",
                 argc > 0 ? argv[0] : "velmar");
    return 1;
  }
  status = OwlMain(argc, argv);
  wxEntryCleanup();
  return status;
}
