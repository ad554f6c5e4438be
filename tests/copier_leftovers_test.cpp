#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "engine/catalog.h"
#include "platform/copier.h"
#include "platform/run_lock.h"
#include "platform/staging.h"
#include "tests/support/copy_faults.h"
#include "tests/support/scripted_operator.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> StagingNames(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (platform::IsStagingName(name)) names.insert(name);
  }
  return names;
}

/// Leaves what a run killed while staging leaves in `root`: staged files.
void KillWhileStaging(const ScopedTempDir& dir, const std::string& root) {
  WriteFile(dir.Join("small"), "new");
  WriteFile(dir.Join("big"), std::string(std::size_t{4} << 20, 'b'));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::FileCopier copier(nullptr, 1, platform::CopyFaults());
    for (int i = 0; i < 3; ++i)
      copier.StageBelow(dir.Join("small"), root, "f" + std::to_string(i), i, nullptr);
    platform::InjectCopyStallAfter(1L << 20);
    copier.StageBelow(dir.Join("big"), root, "big", 3, nullptr);
    _exit(0);
  }
  for (int i = 0; i < 1000 && StagingNames(root).size() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(0, kill(child, SIGKILL));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_EQ(4u, StagingNames(root).size());
}

}  // namespace

TEST(Leftovers, AKilledRunsStagedFilesAreNeverCataloguedAndGoWithTheNextLockedRun) {
  ScopedTempDir dir;
  std::string root = dir.Join("tree");
  WriteFile(root + "/kept.txt", "kept");
  KillWhileStaging(dir, root);
  std::set<std::string> leftovers = StagingNames(root);

  // Lookalikes stay: another name, a directory, another owner's file, a
  // file with a second name.
  WriteFile(root + "/.velmar-0123456789ABCDEF.tmp", "not ours");
  fs::create_directories(root + "/.velmar-00000000000000aa.tmp");
  WriteFile(root + "/.velmar-00000000000000bb.tmp", "hard-linked");
  ASSERT_EQ(0, link((root + "/.velmar-00000000000000bb.tmp").c_str(), dir.Join("second").c_str()));
  bool other_owner = geteuid() == 0;
  if (other_owner) {
    WriteFile(root + "/.velmar-00000000000000cc.tmp", "someone else's");
    ASSERT_EQ(0, chown((root + "/.velmar-00000000000000cc.tmp").c_str(), 65534, 65534));
  }
  std::set<std::string> lookalikes = StagingNames(root);
  for (const std::string& name : leftovers) lookalikes.erase(name);

  ScriptedOperator ops;
  std::string catalog = dir.Join("catalog");
  std::string pattern = root + "/*.*";
  EXPECT_EQ(2u, BuildCatalog(ops, catalog.c_str(), pattern.c_str()))
      << "kept.txt and the name of another pattern; no staged file";
  std::string records = ReadFile(catalog);
  for (const std::string& name : StagingNames(root))
    EXPECT_EQ(std::string::npos, records.find(name)) << name;

  WriteFile(dir.Join("from"), "from");
  {
    // No run lock: another run might be staging there, so nothing goes.
    platform::FileCopier copier(nullptr);
    ASSERT_TRUE(copier.StageBelow(dir.Join("from"), root, "copied", 0, nullptr));
    copier.Finish();
  }
  EXPECT_EQ(leftovers.size() + lookalikes.size(), StagingNames(root).size());

  platform::RunLock lock;
  std::string err;
  fs::create_directories(dir.Join("catalogs"));
  ASSERT_EQ(platform::LockResult::kTaken, lock.Take(dir.Join("catalogs"), root, &err)) << err;
  platform::FileCopier copier(nullptr, platform::FileCopier::kWorkersForThisMachine);
  ASSERT_TRUE(copier.StageBelow(dir.Join("from"), root, "copied", 0, nullptr));
  copier.Finish();
  EXPECT_EQ(lookalikes, StagingNames(root));
  EXPECT_TRUE(fs::exists(root + "/.velmar-0123456789ABCDEF.tmp"));
  EXPECT_EQ("kept", ReadFile(root + "/kept.txt"));
  EXPECT_EQ("from", ReadFile(root + "/copied"));
}

TEST(Leftovers, AStagedFileIsNeverCopied) {
  ScopedTempDir dir;
  std::string staged = dir.Join("sender/.velmar-0123456789abcdef.tmp");
  WriteFile(staged, "half");
  std::string err;
  EXPECT_FALSE(platform::CopyFileBelow(staged, dir.Join("sender"), "copy", &err));
  EXPECT_EQ(staged + ": a staged copy, not a file to copy", err);
  platform::FileCopier copier(nullptr);
  EXPECT_FALSE(copier.StageTree(dir.Join("sender"), dir.Join("sender"),
                                ".velmar-0123456789abcdef.tmp", 0, &err));
  EXPECT_EQ(staged + ": a staged copy, not a file to copy", err);
}
