// velmar_paused_tool PROGRAM STEP COUNT READY_FILE ARGUMENT...
//
// Runs deltree or xcopy (PROGRAM) with ARGUMENT..., and waits when STEP
// ("remove" or "create") is reached for the COUNT-th time: it makes
// READY_FILE, then waits for a stop signal (at most 20 s), so that a test
// can signal it at a known moment.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/deltree.h"
#include "tools/stop_signals.h"
#include "tools/xcopy.h"

namespace {

class PauseWatch : public tools::TreeWatch {
 public:
  PauseWatch(tools::Step step, long count, std::string ready)
      : step_(step), count_(count), ready_(std::move(ready)) {}

  void Reached(tools::Step step, const std::string&) override {
    if (step != step_ || ++seen_ != count_) return;
    close(open(ready_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    struct timespec nap = {0, 1000000};
    for (int i = 0; i < 20000 && tools::StopSignal() == 0; ++i) nanosleep(&nap, nullptr);
  }

 private:
  tools::Step step_;
  long count_;
  std::string ready_;
  long seen_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: velmar_paused_tool PROGRAM STEP COUNT READY_FILE ARGUMENT...\n", stderr);
    return 2;
  }
  std::string program = argv[1];
  std::string step = argv[2];
  PauseWatch watch(step == "remove" ? tools::Step::kRemove : tools::Step::kCreate,
                   std::atol(argv[3]), argv[4]);
  std::vector<char*> words = {argv[1]};
  for (int i = 5; i < argc; ++i) words.push_back(argv[i]);
  words.push_back(nullptr);
  int count = static_cast<int>(words.size()) - 1;
  if (program == "deltree") return tools::RunDeltree(count, words.data(), watch);
  tools::TerminalQuestion question;
  return tools::RunXcopy(count, words.data(), watch, question);
}
