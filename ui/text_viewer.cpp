// Finds the help or licence text and a viewer for it, and starts the viewer.
#include "ui/text_viewer.h"

#include "platform/files.h"
#include "platform/path.h"
#include "platform/process.h"
#include "ui/desktop_viewer.h"

bool ShowTextFile(const char* name, std::string* path) {
  *path = name;
  if (!platform::PathExists(*path)) {
    std::string beside = platform::JoinPath(platform::ProgramDirectory(), name);
    if (platform::PathExists(beside)) *path = beside;
  }
  std::string viewer = platform::FindProgram("xdg-open");
  if (viewer.empty() || !OpensInAWindow(DefaultApplication("text/plain"))) return false;
  // Viewers started earlier are collected here, so none stays a zombie.
  platform::ReapFinishedPrograms();
  platform::StartHidden({viewer, *path}, platform::Wait::kNo);
  return true;
}
