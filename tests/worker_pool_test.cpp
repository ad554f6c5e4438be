// The one rule for how many workers, and every pool that follows it: the
// listing, the copier, the content check and xcopy's read-back, each started
// in a process that may run on two CPUs only, as `taskset -c 0,1` runs one.

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/catalog_listing.h"
#include "engine/content_check.h"
#include "platform/copier.h"
#include "platform/held_directory.h"
#include "platform/worker_pool.h"
#include "tests/support/temp_dir.h"

namespace {

/// The worker threads the pools started while `work` ran.
std::size_t ThreadsStartedBy(const std::function<void()>& work) {
  std::size_t before = platform::WorkerPool::StartedSoFar();
  work();
  return platform::WorkerPool::StartedSoFar() - before;
}

/// Two CPUs of those this process may run on; false when it has fewer.
bool TwoCpus(cpu_set_t* two) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_ZERO(two);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    CPU_SET(cpu, two);
    ++taken;
  }
  return taken == 2;
}

/// Starts each pool in a child that may run on two CPUs; what each started.
std::string PoolsOnTwoCpus(const ScopedTempDir& tmp) {
  constexpr int kFiles = 600;  // enough for two read-back workers
  std::vector<EqualPair> pairs;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i)
    names.push_back("d" + std::to_string(i % 7) + "/f" + std::to_string(i));
  std::string content(64 * 1024, 'x');
  for (const std::string& name : names) {
    WriteFile(tmp.Join("sender/" + name), content);
    WriteFile(tmp.Join("recipient/" + name), content);
    pairs.push_back({name, content.size(), content.size()});
  }
  cpu_set_t two;
  if (!TwoCpus(&two)) return "fewer than two CPUs";
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    std::string told;
    if (sched_setaffinity(0, sizeof two, &two) != 0) _exit(1);
    told += "listing " + std::to_string(ThreadsStartedBy([&] {
              TreeListing listing(tmp.Join("sender"), TreeListing::WorkersForThisMachine());
              listing.AwaitIdle();
            }));
    told += ", copying " + std::to_string(ThreadsStartedBy([&] {
              platform::FileCopier copier(nullptr, platform::FileCopier::kWorkersForThisMachine);
            }));
    told += ", comparing " + std::to_string(ThreadsStartedBy([&] {
              CheckContents(tmp.Join("sender"), tmp.Join("recipient"), pairs,
                            kWorkersForThisMachine, nullptr);
            }));
    (void)!write(ends[1], told.data(), told.size());
    _exit(0);
  }
  close(ends[1]);
  std::string told;
  char buffer[256];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;)
    told.append(buffer, static_cast<std::size_t>(got));
  close(ends[0]);
  waitpid(child, nullptr, 0);
  return told;
}

}  // namespace

// The rule for two CPUs, the least and the most of each kind, and the cap by
// the tasks there are.
TEST(WorkersFor, TwoCpusGiveWhatTheRuleSays) {
  cpu_set_t two;
  if (!TwoCpus(&two)) GTEST_SKIP() << "this process may run on fewer than two CPUs";
  pid_t child = fork();
  if (child == 0) {
    if (sched_setaffinity(0, sizeof two, &two) != 0) _exit(10);
    using platform::Work;
    using platform::WorkersFor;
    struct Case {
      Work work;
      std::size_t tasks;
      std::size_t workers;
    };
    const Case cases[] = {
        {Work::kListing, static_cast<std::size_t>(-1), 2},
        {Work::kCopying, static_cast<std::size_t>(-1), 4},
        {Work::kComparing, static_cast<std::size_t>(-1), 2},
        {Work::kReadingBack, static_cast<std::size_t>(-1), 2},
        {Work::kComparing, 1, 1},
        {Work::kCopying, 3, 3},
        {Work::kReadingBack, 0, 1},
    };
    if (platform::CpusOfThisProcess() != 2) _exit(11);
    for (std::size_t i = 0; i < std::size(cases); ++i)
      if (WorkersFor(cases[i].work, cases[i].tasks) != cases[i].workers)
        _exit(20 + static_cast<int>(i));
    _exit(0);
  }
  int status = -1;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "10: no affinity, 11: not two CPUs, 20 + i: case i";
}

// Under two CPUs every pool starts the workers the rule gives for two, not as
// many as the machine has.
TEST(WorkerPools, UnderTwoCpusEachPoolStartsWhatTheRuleGives) {
  cpu_set_t two;
  if (!TwoCpus(&two)) GTEST_SKIP() << "this process may run on fewer than two CPUs";
  ScopedTempDir tmp;
  EXPECT_EQ("listing 2, copying 4, comparing 2", PoolsOnTwoCpus(tmp));
}
