// Copying a whole tree as xcopy does, through held directories.
#pragma once

#include <string>

#include "tools/overwrite_question.h"
#include "tools/tool_exclusions.h"
#include "tools/tree_watch.h"

namespace tools {

/// What a copy of a whole tree did.
struct TreeCopyResult {
  bool started = false;       ///< false when the roots could not be held
  unsigned long copied = 0;   ///< copies landed (and read back alike, /V)
  unsigned long removed = 0;  ///< after a stop: staged copies removed unlanded
  int failed = 0;             ///< failures reported on standard error
};

/// Copies the tree below the directory `source` into the directory `target`
/// as xcopy does; messages begin with `program`. An entry `rules` leave
/// out is named once and not copied, nor what it holds.
TreeCopyResult CopyTree(const char* program, const std::string& source, const std::string& target,
                        TreeWatch& watch, OverwriteQuestion& question,
                        const ToolRules* rules = nullptr);

}  // namespace tools
