// Times one comparison pass over two generated catalogs of 10,000 and of
// 100,000 records a side, and prints the ratio of the two times. The pass
// must grow linearly: the recipient catalog is searched through an index.
//
// The trees do not exist on disk and every prompt is answered with Cancel, so
// the time measured is the comparison alone, not file copies.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/catalog_compare.h"

namespace {

/// Answers every prompt with Cancel and counts them; date and time mode,
/// prompts on.
class CancellingOperator : public OperatorServices {
 public:
  long prompts = 0;

  int GetSelIndex(ControlId) override { return -1; }
  std::string GetString(ControlId, int) override { return {}; }

 protected:
  int Prompt(const char*, const char*, bool, bool) override {
    ++prompts;
    return kAnswerCancel;
  }
  bool IsButtonChecked(ControlId button) override { return button == kDateTimeRadio; }
  void ShowProgress(int) override {}
  void CloseDialog(int) override {}
};

std::string Record(const std::string& date, const std::string& path) {
  std::string field = path;
  field.resize(260, '#');
  return date + "\t10:00:00\t0000004096\t" + field + "\r\n";
}

std::string RelativePath(int i) {
  char text[64];
  std::snprintf(text, sizeof text, "projects/p%03d/src/module%02d/file%07d.cpp", i % 997, i % 89,
                i);
  return text;
}

/// Two catalogs of `count` records: the recipient lists the same files in
/// another order; one in twenty differs in date, one in twenty of the
/// sender's is missing there and replaced by a file of its own.
void WriteCatalogs(int count, const std::string& sender_file, const std::string& recipient_file) {
  std::mt19937 random(count);
  std::vector<int> order(count);
  for (int i = 0; i < count; ++i) order[i] = i;
  std::ofstream sender(sender_file, std::ios::binary | std::ios::trunc);
  for (int i : order) sender << Record("12.03.1998", "/home/user/work/" + RelativePath(i));
  std::shuffle(order.begin(), order.end(), random);
  std::ofstream recipient(recipient_file, std::ios::binary | std::ios::trunc);
  for (int i : order) {
    if (i % 20 == 7) {
      recipient << Record("12.03.1998", "/media/stick/backup/" + RelativePath(i + count));
      continue;
    }
    recipient << Record(i % 20 == 3 ? "11.03.1998" : "12.03.1998",
                        "/media/stick/backup/" + RelativePath(i));
  }
}

struct Measurement {
  double seconds;
  long prompts;
};

Measurement TimePass(const SetupTable& table, const std::string& sender_file,
                     const std::string& recipient_file) {
  constexpr int kRuns = 31;
  Measurement best{1e9, 0};
  for (int run = 0; run < kRuns; ++run) {
    CancellingOperator ops;
    auto start = std::chrono::steady_clock::now();
    CompareCatalogs(table, ops, sender_file.c_str(), 0, recipient_file.c_str(), 1);
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best.seconds = std::min(best.seconds, elapsed.count());
    best.prompts = ops.prompts;
  }
  return best;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  fs::path directory =
      fs::temp_directory_path() / ("velmar-compare-bench-" + std::to_string(getpid()));
  fs::create_directories(directory);
  std::string sender_file = (directory / "liste1.txt").string();
  std::string recipient_file = (directory / "liste2.txt").string();

  SetupTable table;
  table.entries[0].Name.Assign("Work");
  table.entries[0].Path.Assign("/home/user/work");
  table.entries[1].Name.Assign("Stick");
  table.entries[1].Path.Assign("/media/stick/backup");
  table.Count = 2;

  double seconds[2] = {0, 0};
  const int counts[2] = {10'000, 100'000};
  for (int i = 0; i < 2; ++i) {
    WriteCatalogs(counts[i], sender_file, recipient_file);
    Measurement m = TimePass(table, sender_file, recipient_file);
    seconds[i] = m.seconds;
    std::printf("%7d records a side: %8.2f ms (%ld prompts answered with Cancel)\n", counts[i],
                m.seconds * 1e3, m.prompts);
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("ratio time(100k) / time(10k): %.1f; peak resident set %ld KiB\n",
              seconds[1] / seconds[0], usage.ru_maxrss);
  fs::remove_all(directory);
  return 0;
}
