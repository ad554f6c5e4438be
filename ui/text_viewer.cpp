// Finds the help and licence texts, and starts the desktop's viewer on a file.
#include "ui/text_viewer.h"

#include "platform/files.h"
#include "platform/path.h"
#include "platform/process.h"
#include "ui/desktop_viewer.h"

namespace {

class DesktopViewer : public TextViewer {
 public:
  bool Show(const std::string& path) override {
    std::string viewer = platform::FindProgram("xdg-open");
    if (viewer.empty() || !OpensInAWindow(DefaultApplication("text/plain"))) return false;
    // Viewers started earlier are collected here, so none stays a zombie.
    platform::ReapFinishedPrograms();
    platform::StartHidden({viewer, path}, platform::Wait::kNo);
    return true;
  }
};

}  // namespace

TextViewer& DesktopTextViewer() {
  static DesktopViewer viewer;
  return viewer;
}

std::string LocateTextFile(const char* name) {
  if (platform::PathExists(name)) return name;
  std::string beside = platform::JoinPath(platform::ProgramDirectory(), name);
  return platform::PathExists(beside) ? beside : name;
}
