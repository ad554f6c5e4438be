// A source that changes while it is copied: copied again, and where it keeps
// changing, left uncopied with a failure that names it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/copier.h"
#include "platform/copy_hooks.h"
#include "platform/staging.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

/// Changes the source as the copy has just read it, on the first
/// `times` attempts.
class ChangeWhenCopied : public platform::CopyHooks {
 public:
  ChangeWhenCopied(std::function<void(const std::string&, int)> change, int times)
      : change_(std::move(change)), times_(times) {}
  void SourceCopied(const std::string& from, int attempt) override {
    // Attempts count from 1, so times_ = 1 disturbs only the first copy, and 100 disturbs more
    // tries than the copier makes.
    if (attempt <= times_) change_(from, attempt);
  }

 private:
  std::function<void(const std::string&, int)> change_;
  int times_;
};

// Leaves a longer file with the same inode; each attempt adds its own number, so the text shows
// how many changes a copy has seen.
void Append(const std::string& path, int attempt) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  std::string more = " +" + std::to_string(attempt);
  ASSERT_EQ(static_cast<ssize_t>(more.size()), write(fd, more.data(), more.size()));
  close(fd);
}

/// Same size, same second: only the bytes, the nanoseconds and the change
/// time tell.
void RewriteInPlace(const std::string& path, int attempt) {
  struct stat before;
  ASSERT_EQ(0, stat(path.c_str(), &before));
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::string text = "rewritten " + std::to_string(attempt);
  // Writes over the beginning without truncating: the 11 characters of "rewritten 1" cover the
  // first 11 of the 13 in "original text", and "xt" stays. That is where the expected "rewritten
  // 1xt" comes from.
  ASSERT_EQ(static_cast<ssize_t>(text.size()), pwrite(fd, text.data(), text.size(), 0));
  // The seconds are kept and the nanoseconds set to 1000 for attempt 1, 2000 for attempt 2. The
  // remainder keeps the value inside the range that futimens accepts.
  struct timespec times[2] = {before.st_atim,
                              {before.st_mtim.tv_sec, (attempt * 1000) % 999999999}};
  ASSERT_EQ(0, futimens(fd, times));
  close(fd);
}

// The rename puts another inode at the path. A descriptor opened earlier still reads the old,
// unchanged file, so the change shows only by looking at the path again.
void Replace(const std::string& path, int attempt) {
  WriteFile(path + ".new", "replacement " + std::to_string(attempt));
  ASSERT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
}

std::vector<std::string> StagingNames(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (platform::IsStagingName(name)) names.push_back(name);
  }
  return names;
}

struct Case {
  const char* what;
  void (*change)(const std::string&, int);
  int times;             ///< attempts that see a change
  const char* expected;  ///< the target afterwards; nullptr: its old content
};

// Three changes are the most that still succeed: tries 1 to 3 are spoiled and the fourth finds the
// file at rest. At 100 the fourth is spoiled as well and the copier gives up.
const Case kCases[] = {
    {"grown once", Append, 1, "original text +1"},
    {"rewritten in place once", RewriteInPlace, 1, "rewritten 1xt"},
    {"replaced once", Replace, 1, "replacement 1"},
    {"grown three times", Append, 3, "original text +1 +2 +3"},
    {"grown at every try", Append, 100, nullptr},
    {"replaced at every try", Replace, 100, nullptr},
};

TEST(ChangingSource, IsCopiedAgainUntilItHoldsStillElseFailsNamingIt) {
  // Each case runs twice, through StageTree, which is given the two roots and a relative name, and
  // through Stage, which is given two full paths.
  for (bool held : {true, false}) {
    for (const Case& c : kCases) {
      ScopedTempDir dir;
      WriteFile(dir.Join("sender/file"), "original text");
      WriteFile(dir.Join("recipient/file"), "old");
      std::string from = dir.Join("sender/file");
      ChangeWhenCopied hooks(c.change, c.times);
      std::vector<std::string> failures;
      std::string err;
      {
        platform::FileCopier copier([&](std::size_t, const std::string&,
                                        const std::string& why) { failures.push_back(why); },
                                    1, hooks);
        bool staged =
            held ? copier.StageTree(dir.Join("sender"), dir.Join("recipient"), "file", 0, &err)
                 : copier.Stage(from, dir.Join("recipient/file"), 0, &err);
        // A failure may come back from the staging call or through the callback; both go into one
        // list, so the check below also finds one that is reported twice.
        if (!staged) failures.push_back(err);
        copier.Finish();
      }
      std::string shown = c.what + std::string(held ? ", held" : ", by path");
      if (c.expected) {
        EXPECT_EQ(std::vector<std::string>{}, failures) << shown;
        EXPECT_EQ(c.expected, ReadFile(dir.Join("recipient/file"))) << shown;
        struct stat source, target;
        ASSERT_EQ(0, stat(from.c_str(), &source));
        ASSERT_EQ(0, stat(dir.Join("recipient/file").c_str(), &target));
        // The seconds would not tell, since RewriteInPlace keeps them. Equal nanoseconds show that
        // the target has the time of the version that was copied last.
        EXPECT_EQ(source.st_mtim.tv_nsec, target.st_mtim.tv_nsec) << shown << ": its times";
      } else {
        EXPECT_EQ(std::vector<std::string>{from + ": changed while it was copied (tried 4 times)"},
                  failures)
            << shown;
        EXPECT_EQ("old", ReadFile(dir.Join("recipient/file"))) << shown;
      }
      // Holds after a failure too: giving up leaves no staged file behind.
      EXPECT_EQ(std::vector<std::string>{}, StagingNames(dir.Join("recipient"))) << shown;
    }
  }
}

}  // namespace
