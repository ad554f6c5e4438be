// xcopy /V /E /H /R /-Y "SOURCE/*.*" "TARGET/*.*"  (also started as xcopy32)

#include "platform/open_files.h"
#include "platform/process.h"
#include "tools/xcopy.h"

int main(int argc, char** argv) {
  // The copier holds directories open by the hundred.
  platform::RaiseOpenFileLimit();
  platform::ShareOneHeap();
  tools::TreeWatch unwatched;
  tools::TerminalQuestion question;
  return tools::RunXcopy(argc, argv, unwatched, question);
}
