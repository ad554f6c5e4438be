// The open-file limit, read and raised through getrlimit and setrlimit.
#include "platform/open_files.h"

#include <sys/resource.h>

#include <fstream>

namespace platform {

namespace {

// Where the hard limit is "unlimited", the kernel still refuses a soft one
// above fs.nr_open.
rlim_t KernelCeiling() {
  std::ifstream in("/proc/sys/fs/nr_open");
  unsigned long ceiling = 0;
  if (in >> ceiling && ceiling > 0) return static_cast<rlim_t>(ceiling);
  return 1 << 20;
}

// The limit before RaiseOpenFileLimit raised it; read by a child after fork.
rlimit g_at_start;
bool g_raised = false;

}  // namespace

void RaiseOpenFileLimit() {
  rlimit limit;
  if (g_raised || getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? KernelCeiling() : limit.rlim_max;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted) return;
  rlimit at_start = limit;
  limit.rlim_cur = wanted;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return;  // refused: it stays as it was
  g_at_start = at_start;
  g_raised = true;
}

void LowerOpenFileLimitForChild() {
  if (g_raised) setrlimit(RLIMIT_NOFILE, &g_at_start);
}

std::size_t OpenFileLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::size_t{1} << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace platform
