// xcopy /V /E /H /R /-Y "SOURCE/*.*" "TARGET/*.*"  (also started as xcopy32)

#include "tools/xcopy.h"

int main(int argc, char** argv) {
  tools::TreeWatch unwatched;
  tools::TerminalQuestion question;
  return tools::RunXcopy(argc, argv, unwatched, question);
}
