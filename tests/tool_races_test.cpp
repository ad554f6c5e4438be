// deltree and xcopy against a directory swapped for a link at the moment
// between reaching it and acting in it: nothing behind the link is written,
// changed, removed or read, and every link met is reported.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tools/deltree.h"
#include "tools/tree_watch.h"
#include "tools/xcopy.h"

namespace fs = std::filesystem;
using tools::Step;

namespace {

/// Whoever swaps the links: a user who may write into the trees, not us.
constexpr uid_t kOtherUser = 65534;

/// At the first time `step` is reached in `directory`, puts a link to
/// `link_target` in place of `swapped` (the directory itself, or an entry of
/// it), made by another user where we may say so (as root).
class SwapWatch : public tools::TreeWatch {
 public:
  SwapWatch(Step step, std::string directory, std::string swapped, std::string link_target)
      : step_(step),
        directory_(std::move(directory)),
        swapped_(std::move(swapped)),
        link_target_(std::move(link_target)) {}

  void Reached(Step step, const std::string& directory) override {
    if (swapped_now_ || step != step_ || directory != directory_) return;
    swapped_now_ = true;
    EXPECT_EQ(0, std::rename(swapped_.c_str(), (swapped_ + ".moved").c_str())) << swapped_;
    EXPECT_EQ(0, symlink(link_target_.c_str(), swapped_.c_str())) << swapped_;
    if (geteuid() == 0) {
      EXPECT_EQ(0, lchown(swapped_.c_str(), kOtherUser, kOtherUser));
    }
  }

  bool swapped() const { return swapped_now_; }

 private:
  Step step_;
  std::string directory_;
  std::string swapped_;
  std::string link_target_;
  bool swapped_now_ = false;
};

class YesToAll : public tools::OverwriteQuestion {
 public:
  bool MayOverwrite(const std::string&) override { return true; }
};

int Run(int (*run)(int, char**, tools::TreeWatch&, tools::OverwriteQuestion&),
        std::vector<std::string> words, tools::TreeWatch& watch) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  YesToAll yes;
  return run(static_cast<int>(words.size()), argv.data(), watch, yes);
}

int Xcopy(const std::string& source, const std::string& target, tools::TreeWatch& watch) {
  return Run(tools::RunXcopy,
             {"xcopy", "/V", "/E", "/H", "/R", "/-Y", source + "/*.*", target + "/*.*"}, watch);
}

int Deltree(const std::string& directory, tools::TreeWatch& watch) {
  std::vector<std::string> words = {"deltree", "/Y", directory + "/."};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return tools::RunDeltree(static_cast<int>(words.size()), argv.data(), watch);
}

/// Every entry below `root` with its type, mode, size, time and content,
/// links not followed: any write, mode change or removal shows.
std::string Snapshot(const std::string& root) {
  std::set<std::string> lines;
  std::error_code ec;
  auto describe = [&](const std::string& path, const std::string& shown) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    std::ostringstream line;
    line << shown << " " << std::oct << st.st_mode << std::dec << " " << st.st_size << " "
         << st.st_mtim.tv_sec;
    if (S_ISREG(st.st_mode)) line << " " << ReadFile(path);
    lines.insert(line.str());
  };
  describe(root, ".");
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    describe(it->path().string(), fs::relative(it->path(), root).string());
  }
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

/// Regular files below `root` (links not followed) holding `content`.
std::vector<std::string> FilesHolding(const std::string& root, const std::string& content) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec) && ReadFile(it->path()) == content)
      found.push_back(it->path().string());
  }
  return found;
}

struct RaceCase {
  const char* what;
  Step step;
  const char* directory;  ///< where the step is reached, below the tmp directory
  const char* swapped;    ///< what is swapped for the link
  const char* refused;    ///< the link the program meets and reports; "" for none
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.what; }

/// A sender and a recipient as a first copy meets them: directories that
/// xcopy makes ("made") and one it enters ("entered", with a read-only file
/// that the copy replaces); a canary directory that a link may lead to.
class XcopyRace : public ::testing::TestWithParam<RaceCase> {
 protected:
  void SetUp() override {
    WriteFile(tmp_.Join("sender/made/new.txt"), "new");
    WriteFile(tmp_.Join("sender/made/inner/deep.txt"), "deep");
    WriteFile(tmp_.Join("sender/entered/new.txt"), "new in entered");
    WriteFile(tmp_.Join("sender/entered/old.txt"), "replaced");
    WriteFile(tmp_.Join("sender/entered/sub/x.txt"), "x");
    chmod(tmp_.Join("sender/made").c_str(), 0750);
    SetMtime(tmp_.Join("sender/made"), 910000000);
    WriteFile(tmp_.Join("recipient/entered/old.txt"), "old");
    chmod(tmp_.Join("recipient/entered/old.txt").c_str(), 0444);

    // Behind the link: the same names, a read-only file among them.
    for (const char* canary : {"canary", "secret"}) {
      const char* text = std::string(canary) == "secret" ? "SECRET" : "canary";
      for (const char* name : {"new.txt", "old.txt", "deep.txt", "inner/deep.txt", "sub/x.txt"})
        WriteFile(tmp_.Join(canary) + "/" + name, text);
      chmod((tmp_.Join(canary) + "/old.txt").c_str(), 0444);
      SetMtime(tmp_.Join(canary) + "/inner", 800000000);
      SetMtime(tmp_.Join(canary) + "/sub", 800000000);
      SetMtime(tmp_.Join(canary), 800000000);
    }
    chmod(tmp_.Join("canary").c_str(), 0751);
    chmod(tmp_.Join("secret").c_str(), 0700);
  }

  ScopedTempDir tmp_;
};

}  // namespace

TEST_P(XcopyRace, NothingBehindASwappedLinkIsWrittenOrRead) {
  const RaceCase& c = GetParam();
  bool sender_side = std::string(c.directory).rfind("sender", 0) == 0;
  std::string behind = tmp_.Join(sender_side ? "secret" : "canary");
  std::string before = Snapshot(behind);
  // A file is swapped for a link to the file of that name behind.
  std::string swapped = tmp_.Join(c.swapped);
  std::string link_target = behind;
  if (fs::path(swapped).extension() == ".txt") {
    // A link to a file is followed where its maker could read the file too.
    if (geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
    link_target += "/" + fs::path(swapped).filename().string();
  }
  SwapWatch watch(c.step, tmp_.Join(c.directory), swapped, link_target);

  testing::internal::CaptureStderr();
  int status = Xcopy(tmp_.Join("sender"), tmp_.Join("recipient"), watch);
  std::string errors = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(watch.swapped()) << c.what << ": the step was never reached";
  EXPECT_EQ(before, Snapshot(behind)) << c.what;
  EXPECT_EQ(std::vector<std::string>{}, FilesHolding(tmp_.Join("recipient"), "SECRET")) << c.what;
  if (*c.refused == 0) {
    EXPECT_EQ(0, status) << c.what << ": " << errors;
    EXPECT_EQ("", errors) << c.what;
    return;
  }
  EXPECT_EQ(5, status) << c.what;
  EXPECT_NE(std::string::npos, errors.find(tmp_.Join(c.refused) + ": "))
      << c.what << ": " << errors;
}

INSTANTIATE_TEST_SUITE_P(
    EveryKindOfWriteAndRead, XcopyRace,
    ::testing::Values(RaceCase{"create in a made directory", Step::kCreate, "recipient/made",
                               "recipient/made", "recipient/made"},
                      RaceCase{"create in an entered directory", Step::kCreate, "recipient/entered",
                               "recipient/entered", "recipient/entered"},
                      RaceCase{"replace in an entered directory", Step::kReplace,
                               "recipient/entered", "recipient/entered", "recipient/entered"},
                      RaceCase{"mkdir in a made directory", Step::kMakeDirectory, "recipient/made",
                               "recipient/made", "recipient/made"},
                      RaceCase{"mkdir in an entered directory", Step::kMakeDirectory,
                               "recipient/entered", "recipient/entered", "recipient/entered"},
                      // Swapped once held: the mode and the times go to the directory held.
                      RaceCase{"chmod of a made directory", Step::kSetMode, "recipient/made",
                               "recipient/made", ""},
                      RaceCase{"times of a made directory", Step::kSetTimes, "recipient/made",
                               "recipient/made", ""},
                      RaceCase{"chmod of a made directory, its parent swapped", Step::kSetMode,
                               "recipient/made/inner", "recipient/made", "recipient/made"},
                      RaceCase{"a sender directory before its listing", Step::kList,
                               "sender/entered", "sender/entered", "sender/entered"},
                      RaceCase{"a sender directory before its files are read", Step::kRead,
                               "sender/entered", "sender/entered", "sender/entered"},
                      RaceCase{"a sender file before it is read", Step::kRead, "sender/entered",
                               "sender/entered/new.txt", "sender/entered/new.txt"}),
    [](const ::testing::TestParamInfo<RaceCase>& info) { return std::to_string(info.index); });

namespace {

/// Spoils the bytes of some copies while they are copied, after the data
/// went in and before anything looks at them: one the same size, one grown,
/// one shrunk.
class SpoilCopies : public tools::TreeWatch, public platform::CopyHooks {
 public:
  platform::CopyHooks& Hooks() override { return *this; }
  void DataWritten(const std::string& from, int copy) override {
    std::string name = fs::path(from).filename();
    bool spoiled = true;
    if (name == "b.txt") {
      spoiled = pwrite(copy, "BETA", 4, 0) == 4;
    } else if (name == "a.txt") {
      spoiled = pwrite(copy, ", and more", 10, 5) == 10;
    } else if (name == "d.txt") {
      spoiled = ftruncate(copy, 2) == 0;
    }
    EXPECT_TRUE(spoiled) << from;
  }
};

}  // namespace

// /V: a copy that does not hold its source's bytes fails and never lands,
// so the target keeps what it held; the others land.
TEST(XcopyVerify, ACopyUnlikeItsSourceFailsAndLeavesTheTarget) {
  ScopedTempDir tmp;
  WriteFile(tmp.Join("source/a.txt"), "alpha");
  WriteFile(tmp.Join("source/sub/b.txt"), "beta");
  WriteFile(tmp.Join("source/c.txt"), "gamma");
  WriteFile(tmp.Join("source/d.txt"), "delta");
  WriteFile(tmp.Join("target/a.txt"), "old");
  SpoilCopies watch;

  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  int status = Xcopy(tmp.Join("source"), tmp.Join("target"), watch);
  std::string output = testing::internal::GetCapturedStdout();
  std::string errors = testing::internal::GetCapturedStderr();

  EXPECT_EQ(5, status);
  EXPECT_EQ("1 File(s) copied\n", output);
  for (const char* spoiled : {"a.txt", "sub/b.txt", "d.txt"})
    EXPECT_NE(std::string::npos, errors.find(tmp.Join("target/") + spoiled +
                                             ": verify: the copy differs from its source\n"))
        << spoiled << ": " << errors;
  EXPECT_EQ("old", ReadFile(tmp.Join("target/a.txt")));
  EXPECT_FALSE(fs::exists(tmp.Join("target/sub/b.txt")));
  EXPECT_FALSE(fs::exists(tmp.Join("target/d.txt")));
  EXPECT_EQ("gamma", ReadFile(tmp.Join("target/c.txt")));
  for (const auto& entry : fs::recursive_directory_iterator(tmp.Join("target")))
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".velmar-"))
        << entry.path() << ": a staged copy left behind";
}

namespace {

/// A tree for deltree: a plain directory, one within it, a locked one.
class DeltreeRace : public ::testing::TestWithParam<RaceCase> {
 protected:
  void SetUp() override {
    WriteFile(tmp_.Join("target/a/f.txt"), "f");
    WriteFile(tmp_.Join("target/a/b/g.txt"), "g");
    WriteFile(tmp_.Join("target/locked/h.txt"), "h");
    chmod(tmp_.Join("target/locked").c_str(), 0500);
    for (const char* name : {"f.txt", "b/g.txt", "h.txt"})
      WriteFile(tmp_.Join("canary/") + name, "c");
    SetMtime(tmp_.Join("canary/b"), 800000000);
    SetMtime(tmp_.Join("canary"), 800000000);
    chmod(tmp_.Join("canary").c_str(), 0751);
  }

  ScopedTempDir tmp_;
};

}  // namespace

TEST_P(DeltreeRace, NothingBehindASwappedLinkIsRemovedOrChanged) {
  const RaceCase& c = GetParam();
  std::string behind = tmp_.Join("canary");
  std::string before = Snapshot(behind);
  SwapWatch watch(c.step, tmp_.Join(c.directory), tmp_.Join(c.swapped), behind);

  testing::internal::CaptureStderr();
  int status = Deltree(tmp_.Join("target"), watch);
  std::string errors = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(watch.swapped()) << c.what << ": the step was never reached";
  EXPECT_EQ(before, Snapshot(behind)) << c.what;
  EXPECT_EQ(1, status) << c.what;
  EXPECT_NE(std::string::npos, errors.find(tmp_.Join(c.refused) + ": "))
      << c.what << ": " << errors;
}

INSTANTIATE_TEST_SUITE_P(
    EveryKindOfRemoval, DeltreeRace,
    ::testing::Values(RaceCase{"a directory before it is listed", Step::kList, "target/a",
                               "target/a", "target/a"},
                      RaceCase{"a directory while its entries are removed", Step::kRemove,
                               "target/a", "target/a", "target/a"},
                      RaceCase{"a nested directory while its entries are removed", Step::kRemove,
                               "target/a/b", "target/a/b", "target/a/b"},
                      RaceCase{"a locked directory before it is opened up", Step::kSetMode,
                               "target/locked", "target/locked", "target/locked"}),
    [](const ::testing::TestParamInfo<RaceCase>& info) { return std::to_string(info.index); });
