// The seam where tests step into a tree walk between reaching a directory and
// acting in it.
#pragma once

#include <string>

#include "platform/copy_hooks.h"

namespace tools {

/// What a tree walk is about to do in (or, for kList, to) a directory it
/// has reached.
enum class Step {
  kCreate,         ///< a new file in the directory
  kReplace,        ///< an existing file in the directory replaced
  kMakeDirectory,  ///< a new subdirectory in the directory
  kSetMode,        ///< the directory's own permission bits
  kSetTimes,       ///< the directory's own times
  kList,           ///< a subdirectory opened to be listed
  kRead,           ///< a file in the directory opened for reading
  kRemove,         ///< an entry of the directory removed
};

/// Where tests step in between reaching a directory and acting in it, to
/// change the tree at that moment. The programs themselves watch nothing.
class TreeWatch {
 public:
  virtual ~TreeWatch() = default;
  /// The directory shown as `directory` is reached; `step` comes next.
  virtual void Reached(Step step, const std::string& directory) {
    (void)step;
    (void)directory;
  }
  /// The hooks the walk's copier is given.
  virtual platform::CopyHooks& Hooks() { return platform::NoCopyHooks(); }
};

}  // namespace tools
