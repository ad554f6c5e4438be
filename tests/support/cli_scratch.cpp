/*
 * Points TEMP, the state directory and the language of the whole process at a test's scratch
 * world, so that programs started afterwards inherit them.
 */
#include "tests/support/cli_scratch.h"

#include <stdlib.h>

#include <filesystem>

std::string ScratchDir(const ScopedTempDir& tmp, const std::string& relative) {
  std::filesystem::create_directories(tmp.Join(relative));
  return tmp.Join(relative);
}

CliScratch PrepareCliScratch(const ScopedTempDir& tmp) {
  setenv("LANG", "C", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("TEMP", ScratchDir(tmp, "temp").c_str(), 1);
  setenv("XDG_STATE_HOME", ScratchDir(tmp, "state").c_str(), 1);
  return {ScratchDir(tmp, "work"), ScratchDir(tmp, "stick")};
}
