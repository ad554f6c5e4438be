#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/copier.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

/// Everything below `root`: content (or "<dir>") and permission bits.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(entry.path().c_str(), &st);
    std::string relative = fs::relative(entry.path(), root).string();
    // A directory's time is the moment of its last change; a file's is its own.
    files[relative] = entry.is_directory()
                          ? "<dir>"
                          : std::to_string(std::hash<std::string>()(ReadFile(entry.path()))) +
                                " mtime " + std::to_string(st.st_mtim.tv_sec);
    files[relative] += " mode " + std::to_string(st.st_mode & 07777);
  }
  return files;
}

struct Copy {
  std::string source;  ///< relative below the sender
  std::string target;  ///< relative below the recipient
};

/// A random tree of sender files and a plan of copies into a recipient that
/// holds some of them already, some read-only, some as directories: copies
/// to one target twice, sources that are missing, targets whose directory
/// is missing.
struct RandomPlan {
  explicit RandomPlan(unsigned seed, const std::string& sender) {
    std::mt19937 random(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const std::vector<std::string> directories = {"", "a/", "a/b/", "c/", "c/d/e/", "gone/"};
    for (int i = 0; i < 600; ++i) {
      std::string dir = directories[pick(directories.size() - 1)];
      std::string name = dir + "f" + std::to_string(pick(200));
      std::string content(pick(3) == 0 ? 70000 + pick(5000) : pick(3000), 'x');
      for (char& ch : content) ch = static_cast<char>('a' + pick(26));
      WriteFile(sender + "/" + name, content);
      sources.push_back(name);
    }
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    for (int i = 0; i < 900; ++i) {
      std::string source = pick(40) == 0 ? "missing" : sources[pick(sources.size())];
      std::string target = pick(4) == 0 ? sources[pick(sources.size())] : source;
      if (pick(50) == 0) target = "gone/x" + std::to_string(i);
      copies.push_back({source, target});
    }
  }

  void Prepare(const std::string& sender, const std::string& recipient) const {
    for (const char* dir : {"a/b", "c/d/e"}) fs::create_directories(recipient + "/" + dir);
    for (std::size_t i = 0; i < sources.size(); i += 3) {
      WriteFile(recipient + "/" + sources[i], "old " + sources[i]);
      SetMtime(recipient + "/" + sources[i], 1000000);
    }
    for (std::size_t i = 1; i < sources.size(); i += 17)
      chmod((recipient + "/" + sources[i - 1]).c_str(), 0444);
    fs::create_directories(recipient + "/" + sources[4] + "-dir");
    for (std::size_t i = 2; i < sources.size(); i += 29) {
      fs::remove(recipient + "/" + sources[i]);
      fs::create_directories(recipient + "/" + sources[i]);
    }
    for (std::size_t i = 5; i < sources.size(); i += 31)
      chmod((sender + "/" + sources[i]).c_str(), 0640);
  }

  std::vector<std::string> sources;
  std::vector<Copy> copies;
};

/// Runs the plan with `workers`; the tags that failed, at once or later.
std::set<std::size_t> RunPlan(const RandomPlan& plan, const std::string& sender,
                              const std::string& recipient, std::size_t workers) {
  std::set<std::size_t> failed;
  platform::FileCopier copier(
      [&](std::size_t tag, const std::string&, const std::string&) {
        EXPECT_TRUE(failed.insert(tag).second) << "told twice: " << tag;
      },
      workers);
  for (std::size_t tag = 0; tag < plan.copies.size(); ++tag) {
    const Copy& copy = plan.copies[tag];
    bool staged =
        copy.source == copy.target
            ? copier.StageTree(sender, recipient, copy.target, tag, nullptr)
            : copier.StageBelow(sender + "/" + copy.source, recipient, copy.target, tag, nullptr);
    if (!staged) failed.insert(tag);
  }
  copier.Finish();
  return failed;
}

}  // namespace

TEST(FileCopierWorkers, LeaveTheRecipientAsOneWorkerDoes) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    ScopedTempDir dir;
    std::string sender = dir.Join("sender");
    RandomPlan plan(seed, sender);
    std::map<std::string, std::string> first;
    std::set<std::size_t> first_failed;
    for (std::size_t workers : {std::size_t{1}, std::size_t{4}, std::size_t{2},
                                platform::FileCopier::kWorkersForThisMachine}) {
      SCOPED_TRACE(workers);
      std::string recipient = dir.Join("recipient-" + std::to_string(workers));
      plan.Prepare(sender, recipient);
      std::set<std::size_t> failed = RunPlan(plan, sender, recipient, workers);
      std::map<std::string, std::string> tree = Snapshot(recipient);
      for (const auto& [path, content] : tree)
        EXPECT_EQ(std::string::npos, path.find(".velmar-")) << path;
      if (workers == 1) {
        first = tree;
        first_failed = failed;
        EXPECT_FALSE(failed.empty()) << "the plan holds copies that must fail";
        continue;
      }
      EXPECT_EQ(first_failed, failed);
      EXPECT_EQ(first, tree);
    }
  }
}

namespace {

/// Counts the workers inside each directory between the moment a copy
/// there starts and the moment its data is written, and the most seen at
/// once in one directory and in all; and the most renames under way at once
/// in one directory.
class Crowding : public platform::CopyHooks {
 public:
  void Reached(const std::string& shown) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inside_[shown] += 1;
    in_all_ += 1;
    most_in_one_ = std::max(most_in_one_, inside_[shown]);
    most_in_all_ = std::max(most_in_all_, in_all_);
  }
  void SourceCopied(const std::string& from, int) override {
    // Long enough for a second worker to come in, were it let in.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> lock(mutex_);
    inside_[Place(from)] -= 1;
    in_all_ -= 1;
  }
  bool FailRename(const std::string& name, long) override {
    std::string dir = name.substr(0, name.find('-'));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      renaming_[dir] += 1;
      most_renaming_in_one_ = std::max(most_renaming_in_one_, renaming_[dir]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> lock(mutex_);
    renaming_[dir] -= 1;
    return false;
  }
  /// The target directory of a source below "sender", as Reached shows it.
  std::string Place(const std::string& from) const {
    std::string dir = from.substr(0, from.rfind('/'));
    std::size_t at = dir.find("/sender");
    return dir.substr(0, at) + "/recipient" + dir.substr(at + 7);
  }

  int most_in_one_ = 0;
  int most_in_all_ = 0;
  int most_renaming_in_one_ = 0;

 private:
  std::mutex mutex_;
  std::map<std::string, int> inside_;
  std::map<std::string, int> renaming_;
  int in_all_ = 0;
};

}  // namespace

// Workers creating files in one directory queue up on its lock, but the
// copies' data and times do not: a directory is staged into by a few
// workers at once (never more than four), the directories side by side,
// and a directory's renames (where a replaced file's blocks are freed) go
// side by side too.
TEST(FileCopierWorkers, StageAWideDirectoryOnAFewWorkersAtATime) {
  struct Case {
    std::vector<std::string> directories;
    int files_each;
    std::size_t workers;
  };
  const Case cases[] = {
      {{"a", "b", "c", "d"}, 12, 4},
      {{"wide"}, 48, 4},
      {{"wide"}, 48, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.directories.size()) + " directories, " +
                 std::to_string(c.workers) + " workers");
    ScopedTempDir dir;
    std::string sender = dir.Join("sender");
    std::string recipient = dir.Join("recipient");
    for (const std::string& sub : c.directories) {
      for (int i = 0; i < c.files_each; ++i) {
        std::string name = sub + "/" + sub + "-f" + std::to_string(i);
        WriteFile(sender + "/" + name, "new");
        WriteFile(recipient + "/" + name, "old");
      }
    }
    Crowding crowding;
    {
      platform::FileCopier copier(nullptr, c.workers, crowding);
      std::string err;
      std::size_t tag = 0;
      for (const std::string& sub : c.directories)
        for (int i = 0; i < c.files_each; ++i)
          ASSERT_TRUE(copier.StageTree(sender, recipient,
                                       sub + "/" + sub + "-f" + std::to_string(i), tag++, &err))
              << err;
      copier.Finish();
    }
    EXPECT_GT(crowding.most_in_one_, 1) << "one worker at a time in a directory";
    EXPECT_LE(crowding.most_in_one_, 4);
    EXPECT_GT(crowding.most_in_all_, 1) << "the workers never ran side by side";
    EXPECT_GT(crowding.most_renaming_in_one_, 1) << "a directory's renames one at a time";
    for (const std::string& sub : c.directories)
      for (int i = 0; i < c.files_each; ++i)
        EXPECT_EQ("new", ReadFile(recipient + "/" + sub + "/" + sub + "-f" + std::to_string(i)));
  }
}

namespace {

/// A small tmpfs mounted in a temporary directory, unmounted when it goes.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& options) : mount_point_(dir_.Join("fs")) {
    fs::create_directories(mount_point_);
    mounted_ = mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& path() const { return mount_point_; }
  std::uint64_t FreeBytes() const {
    struct statvfs st {};
    statvfs(mount_point_.c_str(), &st);
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  }
  const ScopedTempDir& outside() const { return dir_; }

 private:
  ScopedTempDir dir_;
  std::string mount_point_;
  bool mounted_ = false;
};

}  // namespace

TEST(FileCopierRoom, ANearlyFullRecipientTakesEveryUpdate) {
  constexpr std::size_t kFiles = 10;
  constexpr std::size_t kSize = std::size_t{4} << 20;
  for (std::size_t workers : {std::size_t{1}, std::size_t{4}}) {
    SCOPED_TRACE(workers);
    SmallFileSystem small("size=48m,mode=0755");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    std::string sender = small.outside().Join("sender");
    std::string recipient = small.path() + "/recipient";
    for (std::size_t i = 0; i < kFiles; ++i) {
      WriteFile(sender + "/f" + std::to_string(i), std::string(kSize, static_cast<char>('n' + i)));
      WriteFile(recipient + "/f" + std::to_string(i), std::string(kSize, 'o'));
    }
    // Leave about 6 MB: room for one staged update at a time.
    std::uint64_t free = small.FreeBytes();
    ASSERT_GT(free, std::uint64_t{6} << 20);
    WriteFile(small.path() + "/filler", std::string(free - (std::uint64_t{6} << 20), 'f'));
    ASSERT_LT(small.FreeBytes(), 2 * kSize);

    std::vector<std::string> failures;
    platform::FileCopier copier(
        [&](std::size_t, const std::string& from, const std::string& err) {
          failures.push_back(from + ": " + err);
        },
        workers);
    for (std::size_t i = 0; i < kFiles; ++i) {
      std::string err;
      EXPECT_TRUE(copier.StageTree(sender, recipient, "f" + std::to_string(i), i, &err)) << err;
    }
    copier.Finish();
    EXPECT_TRUE(failures.empty()) << failures.front();
    for (std::size_t i = 0; i < kFiles; ++i)
      EXPECT_EQ(std::string(kSize, static_cast<char>('n' + i)),
                ReadFile(recipient + "/f" + std::to_string(i)))
          << i;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(recipient))
      names.insert(entry.path().filename().string());
    EXPECT_EQ(kFiles, names.size()) << "no staged file left";
  }
}
