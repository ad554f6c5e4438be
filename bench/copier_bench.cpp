// The engine's copier with one worker and with as many as the cores allow,
// on the same tree, runs interleaved; the target is removed and the disk
// flushed before every run, outside the timing.
//
//   copier_bench SOURCE_DIR WORK_DIR [RUNS]
//   taskset -c 0,1 build/bin/copier_bench /tmp/tree /tmp 5
// Copies every file below SOURCE_DIR into WORK_DIR/copier-bench-target as a
// first copy does (missing directories made on the way) and prints min,
// median and max of each worker count.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/copier.h"
#include "platform/path.h"

namespace fs = std::filesystem;

namespace {

double CopyTree(const std::string& source, const std::string& target,
                const std::vector<std::string>& files, std::size_t workers, unsigned* failed) {
  auto start = std::chrono::steady_clock::now();
  platform::FileCopier copier(
      [failed](std::size_t, const std::string&, const std::string&) { ++*failed; }, workers);
  for (std::size_t tag = 0; tag < files.size(); ++tag) {
    const std::string& relative = files[tag];
    if (copier.StageTree(source, target, relative, tag, nullptr)) continue;
    std::string_view parent = platform::ParentPath(relative);
    if (!parent.empty()) platform::MakeDirectoriesBelow(target, parent, nullptr);
    if (!copier.StageTree(source, target, relative, tag, nullptr)) ++*failed;
  }
  copier.Finish();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: copier_bench SOURCE_DIR WORK_DIR [RUNS]\n");
    return 2;
  }
  std::string source = fs::absolute(argv[1]).string();
  std::string target = (fs::absolute(argv[2]) / "copier-bench-target").string();
  int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  // Files in the order a scan gives them: a directory's own before those below.
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(source))
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), source).string());
  std::sort(files.begin(), files.end());

  const std::size_t counts[] = {1, platform::FileCopier::kWorkersForThisMachine};
  std::vector<double> times[2];
  for (int run = 0; run < runs; ++run) {
    for (int i = 0; i < 2; ++i) {
      fs::remove_all(target);
      fs::create_directories(target);
      if (std::system("sync") != 0) return 1;
      unsigned failed = 0;
      times[i].push_back(CopyTree(source, target, files, counts[i], &failed));
      if (failed > 0) {
        std::fprintf(stderr, "copier_bench: %u copies failed\n", failed);
        return 1;
      }
    }
  }
  fs::remove_all(target);
  std::printf("%zu files, %d runs (s: min median max)\n", files.size(), runs);
  for (int i = 0; i < 2; ++i) {
    std::vector<double> sorted = times[i];
    std::sort(sorted.begin(), sorted.end());
    std::printf("  %-28s %8.3f %8.3f %8.3f\n", i == 0 ? "one worker" : "workers for this machine",
                sorted.front(), sorted[sorted.size() / 2], sorted.back());
  }
  return 0;
}
