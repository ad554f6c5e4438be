// The first copy, into an empty recipient through the copy program, as a
// user runs it: the recipient ends as the sender's tree, entry by entry.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/cli_scratch.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

/// Every entry below `root` but those of `left_out` (and what they hold):
/// its kind, permission bits, last-write time to the nanosecond, and a
/// file's bytes. A link to a file counts as the file it leads to.
std::map<std::string, std::string> Tree(const std::string& root,
                                        const std::set<std::string>& left_out = {}) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // Not fs::relative: it would follow a link to where it leads.
    std::string relative = it->path().lexically_relative(root).string();
    if (left_out.count(relative)) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    if (stat(it->path().c_str(), &st) != 0) {
      tree[relative] = "dangling";
      continue;
    }
    std::string entry = S_ISDIR(st.st_mode) ? "d " : S_ISREG(st.st_mode) ? "f " : "other ";
    entry += std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode))
      entry += " " + std::to_string(std::hash<std::string>()(ReadFile(it->path().string())));
    tree[relative] = entry;
  }
  return tree;
}

class FirstCopy : public ::testing::Test {
 protected:
  FirstCopy() {
    CliScratch scratch = PrepareCliScratch(tmp_);
    work_ = scratch.work;
    stick_ = scratch.stick;
    WriteFile(tmp_.Join("setup.def"), "Work=" + work_ + "\nStick=" + stick_ + "\n");
  }

  ProgramRun Sync(std::vector<std::string> words) {
    words.insert(words.begin(), {platform::ProgramDirectory() + "/velmar-cli", "--setup",
                                 tmp_.Join("setup.def"), "sync", "Work", "Stick"});
    return RunProgram(words, "", tmp_.path());
  }

  /// A tree of names a user's folder holds (blanks, quotes, UTF-8, a
  /// leading dash or dot, long ones), ten levels at its deepest, files of
  /// every mode from empty to beyond a compare's chunk, times to the
  /// nanosecond; and what the copy leaves out: the entries a pattern file
  /// excludes, a link to a directory, a FIFO. Their paths go to `left_out`;
  /// the number of files that are copied is returned.
  unsigned RandomTree(unsigned seed, std::set<std::string>* left_out) {
    std::mt19937 random(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const std::vector<std::string> names = {"plain",
                                            "with blank",
                                            "-dash",
                                            ".dot",
                                            "quote's \"double\"",
                                            "Straße Übersicht",
                                            "日本語 ファイル",
                                            "a*b?c[d]",
                                            "back\\slash",
                                            "tab\tin it",
                                            std::string(100, 'l'),
                                            "Ελληνικά κείμενο"};
    const std::uint32_t file_modes[] = {0644, 0600, 0640, 0755, 0444};
    const std::uint32_t directory_modes[] = {0755, 0750, 0700};
    const std::size_t sizes[] = {0, 1, 100, 4096, 70000, 140000};
    // Paths stay within what a catalog takes (259 characters).
    auto fits = [&](const std::string& path) { return work_.size() + 1 + path.size() < 240; };
    std::vector<std::string> directories = {""};
    for (int i = 0; i < 14; ++i) {
      std::string parent = directories[pick(directories.size())];
      // Deep enough: one chain of ten levels besides.
      if (i >= 4 && i < 14 && directories.back().size() > 0 && pick(2) == 0)
        parent = directories.back();
      std::string path = parent + (parent.empty() ? "" : "/") + names[pick(names.size())] + " " +
                         std::to_string(i);
      if (!fits(path + "/" + std::string(120, 'x'))) continue;
      fs::create_directories(work_ + "/" + path);
      directories.push_back(path);
    }
    std::string deep;
    for (int level = 0; level < 10; ++level) {
      deep += (level ? "/" : "") + names[pick(names.size())].substr(0, 9) + std::to_string(level);
      fs::create_directories(work_ + "/" + deep);
    }
    directories.push_back(deep);
    unsigned files = 0;
    for (int i = 0; i < 60; ++i) {
      std::string path = directories[pick(directories.size())];
      path += (path.empty() ? "" : "/") + names[pick(names.size())] + " f" + std::to_string(i);
      if (!fits(path)) continue;
      std::string content(sizes[pick(std::size(sizes))], '\0');
      for (char& c : content) c = static_cast<char>(random());
      WriteFile(work_ + "/" + path, content);
      chmod((work_ + "/" + path).c_str(), file_modes[pick(std::size(file_modes))]);
      struct timespec times[2] = {
          {1500000000 + static_cast<time_t>(pick(100000000)), static_cast<long>(pick(1000000000))},
          {1500000000 + static_cast<time_t>(pick(100000000)), static_cast<long>(pick(1000000000))}};
      utimensat(AT_FDCWD, (work_ + "/" + path).c_str(), times, 0);
      ++files;
    }
    // Left out: by the pattern file, which is copied itself, and by kind.
    WriteFile(work_ + "/.velmarignore", "*.tmp\ncache/\n");
    ++files;
    WriteFile(work_ + "/" + directories[1] + "/scratch.tmp", "tmp");
    left_out->insert(directories[1] + "/scratch.tmp");
    WriteFile(work_ + "/" + deep + "/cache/held.txt", "cache");
    left_out->insert(deep + "/cache");
    fs::create_directory_symlink(work_ + "/" + directories[2], work_ + "/" + deep + "/to dir");
    left_out->insert(deep + "/to dir");
    mkfifo((work_ + "/" + directories[3] + "/fifo").c_str(), 0600);
    left_out->insert(directories[3] + "/fifo");
    // A link to a file is copied as the file it leads to.
    fs::create_symlink(work_ + "/.velmarignore", work_ + "/" + directories[2] + "/link to file");
    ++files;
    // The directories' own modes and times, set last, deepest first.
    for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
      if (it->empty()) continue;
      std::string path = work_ + "/" + *it;
      for (std::string cut = *it; !cut.empty(); cut = fs::path(cut).parent_path().string()) {
        std::string level = work_ + "/" + cut;
        chmod(level.c_str(), directory_modes[pick(std::size(directory_modes))] | 0200);
        SetMtime(level, 1400000000 + static_cast<std::int64_t>(pick(100000000)));
      }
    }
    return files;
  }

  ScopedTempDir tmp_;
  std::string work_;
  std::string stick_;
};

}  // namespace

// The copy-all offer, taken: every entry the copy does not leave out is in
// the recipient with the sender's name, bytes, mode and times, the
// directories too, and the summary counts each file once.
TEST_F(FirstCopy, TheRecipientEndsAsTheSendersTree) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    fs::remove_all(work_);
    fs::remove_all(stick_);
    fs::create_directories(work_);
    fs::create_directories(stick_);
    std::set<std::string> left_out;
    unsigned files = RandomTree(seed, &left_out);
    std::map<std::string, std::string> expected = Tree(work_, left_out);
    // The recipient's root keeps its own mode and times.
    ProgramRun run = Sync({"--quiet", "--yes"});
    EXPECT_EQ(0, run.status) << run.out << run.err;
    std::map<std::string, std::string> copied = Tree(stick_);
    for (const auto& [path, entry] : expected) {
      auto found = copied.find(path);
      EXPECT_TRUE(found != copied.end() && found->second == entry)
          << path << ": " << entry << " became "
          << (found == copied.end() ? "nothing" : found->second);
    }
    for (const auto& [path, entry] : copied)
      EXPECT_TRUE(expected.count(path)) << path << ": " << entry << " is no sender entry";
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(run.out, counts,
                                  std::regex("Summary: (\\d+) created, 0 overwritten, 0 kept, 0 "
                                             "declined, 0 failed, (\\d+) left out")))
        << run.out;
    EXPECT_EQ(std::to_string(files), counts[1].str()) << run.out;
    EXPECT_EQ(std::to_string(left_out.size()), counts[2].str()) << run.out;
  }
}
