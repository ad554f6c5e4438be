#pragma once

// The scratch world a console test starts from: texts in English, TEMP and
// XDG_STATE_HOME inside the scratch directory, the two entry directories.

#include <string>

#include "tests/support/temp_dir.h"

struct CliScratch {
  std::string work;   ///< tmp/work, the sender's directory
  std::string stick;  ///< tmp/stick, the recipient's
};

/// Makes `relative` below `tmp`, with the directories on the way; its path.
std::string ScratchDir(const ScopedTempDir& tmp, const std::string& relative);

/// Sets LANG=C (no LC_ALL, LC_MESSAGES), TEMP=tmp/temp and
/// XDG_STATE_HOME=tmp/state, and makes tmp/work and tmp/stick.
CliScratch PrepareCliScratch(const ScopedTempDir& tmp);
