// Our deltree: removing a whole tree through held directories.
#pragma once

#include "tools/tree_watch.h"

namespace tools {

/// deltree /Y "DIRECTORY/.": the whole program, its exit status returned;
/// `watch` is the tests' way in.
int RunDeltree(int argc, char** argv, TreeWatch& watch);

}  // namespace tools
