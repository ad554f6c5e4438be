// The run log's rotation: by run, so that the last twenty runs are kept
// whole however many files each listed.

#include "engine/run_log.h"

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log_file.h"
#include "tests/support/scripted_operator.h"
#include "tests/support/temp_dir.h"

namespace {

/// Writes one run of `files` lines, each path naming the run, through a log
/// that rotates at `limit`.
void LogOneRun(const std::string& path, std::uint64_t limit, int run, int files) {
  SetupTable table;
  ScriptedOperator ops;
  RunLog log(path, limit);
  std::string err;
  ASSERT_TRUE(log.Begin(table, ops, "velmar-cli", Execution::kReal, &err)) << err;
  for (int i = 0; i < files; ++i) {
    std::string relative = "run-" + std::to_string(run) + "/file-" + std::to_string(i);
    RunEvent event{RunAction::kCreate, relative, {}, {"01.01.2024", "10:00:00", "0000000010"}, {}};
    ops.Report(event);
    log.Add(event);
  }
  log.EndWork();
  ASSERT_TRUE(log.End(SyncOutcome::kFinished, ops.tally(), &err)) << err;
}

/// For each run: the file its lines stand in, and how many; a run whose
/// lines are spread over two files is listed under both.
std::map<int, std::map<std::string, int>> RunsInLogs(const std::string& path) {
  std::map<int, std::map<std::string, int>> runs;
  static const std::regex kLine("create\trun-(\\d+)/file-\\d+\t.*");
  std::vector<std::string> names = {path};
  for (int older = 1; older <= platform::kRunLogsKept + 1; ++older)
    names.push_back(path + "." + std::to_string(older));
  for (const std::string& name : names) {
    std::istringstream in(ReadFile(name));
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_match(line, m, kLine)) ++runs[std::stoi(m[1].str())][name];
    }
  }
  return runs;
}

TEST(RunLogRotation, KeepsTheLastTwentyRunsWhole) {
  struct Case {
    const char* what;
    std::uint64_t limit;
    int files;  ///< lines of each run; of run n, files + n % 7
  };
  // A run of 100,000 files writes about 3 MB, more than the limit: each
  // such run then has a log of its own.
  const Case cases[] = {
      {"runs far larger than the limit", 64, 40},
      {"runs about the limit's size", 2000, 30},
      {"several runs to a log", 20000, 5},
  };
  for (const Case& c : cases) {
    ScopedTempDir tmp;
    std::string path = tmp.Join("state/velmar/velmar.log");
    constexpr int kRuns = 25;
    for (int run = 1; run <= kRuns; ++run) LogOneRun(path, c.limit, run, c.files + run % 7);
    std::map<int, std::map<std::string, int>> runs = RunsInLogs(path);
    for (int run = kRuns - 19; run <= kRuns; ++run) {
      ASSERT_EQ(1u, runs[run].size()) << c.what << ": run " << run << " in one log";
      EXPECT_EQ(c.files + run % 7, runs[run].begin()->second) << c.what << ": run " << run;
    }
    EXPECT_FALSE(std::filesystem::exists(path + "." + std::to_string(platform::kRunLogsKept + 1)))
        << c.what;
  }
}

}  // namespace
