// Our xcopy: its arguments, its checks and its tree copy.
#pragma once

#include "tools/overwrite_question.h"
#include "tools/tree_watch.h"

namespace tools {

/// xcopy /V /E /H /R /-Y "SOURCE/*.*" "TARGET/*.*": the whole program, its
/// exit status returned; `watch` and `question` are the tests' way in.
int RunXcopy(int argc, char** argv, TreeWatch& watch, OverwriteQuestion& question);

}  // namespace tools
