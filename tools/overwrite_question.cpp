// The question whether an existing file may be overwritten, asked on the terminal.
#include "tools/overwrite_question.h"

#include <cstdio>

#include "platform/stop_signals.h"
#include "platform/terminal.h"

namespace tools {

bool TerminalQuestion::MayOverwrite(const std::string& target) {
  if (all_) return true;
  if (!platform::ReadsFromTerminal(stdin)) return false;
  std::printf("Overwrite %s (Yes/No/All)? ", target.c_str());
  std::fflush(stdout);
  char answer[16];
  // A stop signal breaks off the wait for an answer: that is a No.
  platform::InterruptibleRead interruptible;
  if (platform::StopSignal() != 0 || !std::fgets(answer, sizeof answer, stdin)) return false;
  switch (answer[0]) {
    case 'a':
    case 'A':
      all_ = true;
      return true;
    case 'y':
    case 'Y':
      return true;
    default:
      return false;
  }
}

}  // namespace tools
