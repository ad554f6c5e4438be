/*
 * Forks real processes that stage copies and are killed or stalled midway, then checks what later
 * runs do with the temporary files left behind. Two helpers produce those files, one killing its
 * child itself and the other handing the live pid to the test. The tests then take a run lock,
 * scan, or stage through a copier in the same directories, and compare the staged names before and
 * after. The name alone does not make a file a leftover: it must trace back to a run's owner file,
 * and that run must have ended. Cleaning also depends on holding the run lock, so the order of
 * killing, locking and staging matters in each test.
 */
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
#include <vector>

#include "engine/catalog.h"
#include "engine/catalog_compare.h"
#include "engine/local_copies.h"
#include "engine/setup_table.h"
#include "platform/copier.h"
#include "platform/file_system.h"
#include "platform/lock_directory.h"
#include "platform/posix/staging_owner.h"
#include "platform/run_lock.h"
#include "platform/staging.h"
#include "tests/support/copy_faults.h"
#include "tests/support/scripted_operator.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Looks at one directory only, not below it, and judges by name alone, so a directory or a user's
// file of that pattern is returned too. Being a set, the result compares the same whatever order
// the file system lists entries in.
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
  // Both sources are written before the fork, so the child finds them complete. They lie in the
  // temporary directory itself, not in `root`, and so add nothing to what a scan of `root` counts.
  WriteFile(dir.Join("small"), "new");
  WriteFile(dir.Join("big"), std::string(std::size_t{4} << 20, 'b'));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::FileCopier copier(nullptr, 1, platform::CopyFaults());
    // Finish is not called after these three, so they keep their staged names and are still there
    // as leftovers when the kill comes.
    for (int i = 0; i < 3; ++i)
      copier.StageBelow(dir.Join("small"), root, "f" + std::to_string(i), i, nullptr);
    // Set only now, so that the three small copies get through first. The 4 MiB file then stalls
    // after 1 MiB, which keeps the child alive with a partly written staged file until the parent
    // kills it.
    platform::InjectCopyStallAfter(1L << 20);
    copier.StageBelow(dir.Join("big"), root, "big", 3, nullptr);
    // Leaves without running the parent's exit handlers or the rest of the test program in the
    // child, should the stall ever return.
    _exit(0);
  }
  // Polls for at most 1000 times 10 ms, about ten seconds, for three small files and one big one.
  // If they do not all appear, the count asserted after the kill fails instead of the test
  // hanging.
  for (int i = 0; i < 1000 && StagingNames(root).size() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // SIGKILL cannot be caught, so no destructor or handler in the child gets to tidy up its staged
  // files.
  ASSERT_EQ(0, kill(child, SIGKILL));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_EQ(4u, StagingNames(root).size());
}

/// Starts a run that stages `dir`'s "small" in `small_root` and then stops
/// for good halfway through "big" in `big_root`; its pid.
pid_t StageAndStall(const ScopedTempDir& dir, const std::string& small_root,
                    const std::string& big_root) {
  // The caller must check the pid, since a failed fork is returned as it is, and must kill and
  // reap the child, which does not end by itself while stalled. ASSERT macros cannot be used here
  // because they need a function returning void.
  WriteFile(dir.Join("small"), "new");
  WriteFile(dir.Join("big"), std::string(std::size_t{4} << 20, 'b'));
  pid_t child = fork();
  if (child == 0) {
    platform::FileCopier copier(nullptr, 1, platform::CopyFaults());
    copier.StageBelow(dir.Join("small"), small_root, "f", 0, nullptr);
    platform::InjectCopyStallAfter(1L << 20);
    copier.StageBelow(dir.Join("big"), big_root, "big", 1, nullptr);
    _exit(0);
  }
  return child;
}

/// The owner file of the run that staged `name`.
std::string OwnerFileOf(const std::string& name) {
  // The prefix ".velmar-" is 8 characters long, so this takes the first 8 of the 16 digits:
  // ".velmar-0123456789abcdef.tmp" gives "staging-01234567.owner". Those digits are the run's
  // token, and the other 8 tell its files apart. A shorter name than the prefix would make substr
  // throw.
  return platform::LockDirectory(nullptr) + "/staging-" + name.substr(8, 8) + ".owner";
}

}  // namespace

// A killed run's owner file, the one trace that tells its staged copies from
// a user's files, goes with them: the next run on each recipient it staged
// into clears that one, and the last such run removes the file.
TEST(Leftovers, AKilledRunsOwnerFileGoesOnceTheRunsOnItsRecipientsClearedThem) {
  ScopedTempDir dir;
  std::string first = dir.Join("first");
  std::string second = dir.Join("second");
  fs::create_directories(first);
  fs::create_directories(second);
  fs::create_directories(dir.Join("catalogs"));
  pid_t child = StageAndStall(dir, first, second);
  ASSERT_GE(child, 0);
  // Both directories must hold a staged file before the kill, or the owner file would have only
  // one recipient to answer for and the two-step clean-up below would not be tested.
  for (int i = 0; i < 1000 && (StagingNames(first).empty() || StagingNames(second).empty()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(0, kill(child, SIGKILL));
  ASSERT_EQ(child, waitpid(child, nullptr, 0));
  ASSERT_EQ(1u, StagingNames(first).size());
  ASSERT_EQ(1u, StagingNames(second).size());
  std::string owner = OwnerFileOf(*StagingNames(first).begin());
  ASSERT_TRUE(fs::exists(owner)) << owner;

  std::string err;
  {
    // No copier is made in this test: taking the lock is itself what clears the leftovers. The
    // block ends this lock before the next one is taken on the other recipient.
    platform::RunLock lock;
    ASSERT_EQ(platform::LockResult::kTaken, lock.Take(dir.Join("catalogs"), first, &err)) << err;
    EXPECT_EQ(std::set<std::string>{}, StagingNames(first));
    EXPECT_EQ(1u, StagingNames(second).size()) << "nobody held it: another run might be there";
    EXPECT_TRUE(fs::exists(owner)) << "still telling the second recipient's leftover";
  }
  {
    platform::RunLock lock;
    ASSERT_EQ(platform::LockResult::kTaken, lock.Take(dir.Join("catalogs"), second, &err)) << err;
    EXPECT_EQ(std::set<std::string>{}, StagingNames(second));
    EXPECT_FALSE(fs::exists(owner)) << owner;
  }
}

// Follows one set of leftovers through a scan, a copy without a run lock and a copy with one. The
// scan must leave them out, the unlocked copy must leave them in place, and only the locked run
// may remove them, while files that merely look alike survive throughout.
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
  // Giving a file to another user needs root, so this lookalike exists only when the tests run as
  // root, and the counts below allow for both cases.
  bool other_owner = geteuid() == 0;
  if (other_owner) {
    WriteFile(root + "/.velmar-00000000000000cc.tmp", "someone else's");
    ASSERT_EQ(0, chown((root + "/.velmar-00000000000000cc.tmp").c_str(), 65534, 65534));
  }
  std::set<std::string> lookalikes = StagingNames(root);
  // What remains is what matches the pattern without coming from the killed run: the directory,
  // the hard-linked file and, as root, the other owner's file. The name with capital letters does
  // not match the pattern and so is checked by itself at the end.
  for (const std::string& name : leftovers) lookalikes.erase(name);

  ScriptedOperator ops;
  std::string catalog = dir.Join("catalog");
  std::string pattern = root + "/*.*";
  // The lookalike directory is not counted, since the catalog counts files. As root the scan
  // should find 2 + 2 = 4 files, otherwise 2 + 1 = 3.
  std::size_t lookalike_files = other_owner ? 2 : 1;
  EXPECT_EQ(2u + lookalike_files, BuildCatalog(ops, catalog.c_str(), pattern.c_str()))
      << "kept.txt, the name of another pattern and the files of a staged name that no run of "
         "ours made; no staged file";
  std::string records = ReadFile(catalog);
  for (const std::string& name : leftovers)
    EXPECT_EQ(std::string::npos, records.find(name)) << name;
  for (const std::string& name : lookalikes) {
    if (!fs::is_regular_file(root + "/" + name)) continue;
    EXPECT_NE(std::string::npos, records.find(name)) << name << ": a user's file, listed";
  }

  WriteFile(dir.Join("from"), "from");
  {
    // No run lock: another run might be staging there, so nothing goes.
    platform::FileCopier copier(nullptr);
    ASSERT_TRUE(copier.StageBelow(dir.Join("from"), root, "copied", 0, nullptr));
    copier.Finish();
  }
  // The new file has its final name "copied" after Finish, so it adds nothing here. The four
  // leftovers and the lookalikes must all still be present.
  EXPECT_EQ(leftovers.size() + lookalikes.size(), StagingNames(root).size());

  platform::RunLock lock;
  std::string err;
  fs::create_directories(dir.Join("catalogs"));
  ASSERT_EQ(platform::LockResult::kTaken, lock.Take(dir.Join("catalogs"), root, &err)) << err;
  platform::FileCopier copier(nullptr, platform::FileCopier::kWorkersForThisMachine);
  ASSERT_TRUE(copier.StageBelow(dir.Join("from"), root, "copied", 0, nullptr));
  copier.Finish();
  // Comparing the whole sets catches both mistakes at once: a leftover that stayed and a lookalike
  // that was removed.
  EXPECT_EQ(lookalikes, StagingNames(root));
  EXPECT_TRUE(fs::exists(root + "/.velmar-0123456789ABCDEF.tmp"));
  EXPECT_EQ("kept", ReadFile(root + "/kept.txt"));
  EXPECT_EQ("from", ReadFile(root + "/copied"));
}

// Both ways into copying, the single file and the tree, must refuse a staged file with the same
// message. The file here comes from a run that has ended, so being a dead leftover does not turn
// it into an ordinary file.
TEST(Leftovers, AStagedFileIsNeverCopied) {
  ScopedTempDir dir;
  std::string sender = dir.Join("sender");
  fs::create_directories(sender);
  KillWhileStaging(dir, sender);
  std::string name = *StagingNames(sender).begin();
  std::string staged = sender + "/" + name;
  std::string err;
  EXPECT_FALSE(platform::CopyFileBelow(staged, sender, "copy", &err));
  EXPECT_EQ(staged + ": a staged copy, not a file to copy", err);
  platform::FileCopier copier(nullptr);
  EXPECT_FALSE(copier.StageTree(sender, sender, name, 0, &err));
  EXPECT_EQ(staged + ": a staged copy, not a file to copy", err);
}

// A file of the staged name's pattern that no run of ours made is the
// user's: copied like any other, and never removed as a leftover.
TEST(Leftovers, AUsersFileOfAStagedNameIsCopiedAndKept) {
  ScopedTempDir dir;
  const std::string name = ".velmar-0123456789abcdef.tmp";
  WriteFile(dir.Join("sender/" + name), "the user's own");
  WriteFile(dir.Join("recipient/" + name), "also the user's");
  fs::create_directories(dir.Join("copies"));
  std::string err;
  EXPECT_TRUE(platform::CopyFileBelow(dir.Join("sender/" + name), dir.Join("copies"), "one", &err))
      << err;
  EXPECT_EQ("the user's own", ReadFile(dir.Join("copies/one")));
  // Without the lock nothing would be cleaned up, and the survival of the recipient's file would
  // prove nothing.
  platform::RunLock lock;
  fs::create_directories(dir.Join("catalogs"));
  ASSERT_EQ(platform::LockResult::kTaken,
            lock.Take(dir.Join("catalogs"), dir.Join("recipient"), &err))
      << err;
  platform::FileCopier copier(nullptr);
  EXPECT_TRUE(copier.StageTree(dir.Join("sender"), dir.Join("recipient"), name, 0, &err)) << err;
  copier.Finish();
  EXPECT_EQ("the user's own", ReadFile(dir.Join("recipient/" + name)));
  // Staging "sub/new" below brings the copier into this directory, where it would clear leftovers.
  // The user's file there has to outlast that.
  WriteFile(dir.Join("recipient/sub/" + name), "kept");
  EXPECT_TRUE(
      copier.StageBelow(dir.Join("sender/" + name), dir.Join("recipient"), "sub/new", 1, &err))
      << err;
  copier.Finish();
  EXPECT_EQ("kept", ReadFile(dir.Join("recipient/sub/" + name)));
}

// Two runs at once, the inner one's recipient below the outer one's: the
// outer run's clean-up leaves the staged files of the inner run, which is
// still staging, and removes them once it has ended.
TEST(Leftovers, ALiveRunsStagedFilesStayWhenARunAboveCleansUp) {
  ScopedTempDir dir;
  std::string root = dir.Join("outer");
  std::string inner = root + "/inner";
  fs::create_directories(inner);
  pid_t child = StageAndStall(dir, inner, inner);
  ASSERT_GE(child, 0);
  for (int i = 0; i < 1000 && StagingNames(inner).size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::set<std::string> staged = StagingNames(inner);
  ASSERT_EQ(2u, staged.size()) << "the inner run is staging";
  // With WNOHANG, 0 means the child exists and has not ended. Had it ended already, the clean-up
  // would be right to remove its files and the test would check the wrong case.
  ASSERT_EQ(0, waitpid(child, nullptr, WNOHANG)) << "and runs";

  platform::RunLock lock;
  std::string err;
  fs::create_directories(dir.Join("catalogs"));
  ASSERT_EQ(platform::LockResult::kTaken, lock.Take(dir.Join("catalogs"), root, &err)) << err;
  {
    platform::FileCopier copier(nullptr);
    // The target lies in the inner directory on purpose, so that the outer run works in the very
    // place where the live run's staged files are.
    ASSERT_TRUE(copier.StageBelow(dir.Join("small"), root, "inner/outer-copy", 0, &err)) << err;
    copier.Finish();
  }
  EXPECT_EQ(staged, StagingNames(inner)) << "a live run's staged files stay";

  ASSERT_EQ(0, kill(child, SIGKILL));
  // Reaping the child makes certain it has ended before the next copier asks whether the owner of
  // those files still lives.
  ASSERT_EQ(child, waitpid(child, nullptr, 0));
  platform::FileCopier copier(nullptr);
  ASSERT_TRUE(copier.StageBelow(dir.Join("small"), root, "inner/second-copy", 0, &err)) << err;
  copier.Finish();
  EXPECT_EQ(std::set<std::string>{}, StagingNames(inner)) << "an ended run's go";
}

namespace {

/// Records each directory the copies list for leftovers.
class SoughtDirectories : public platform::CopyHooks {
 public:
  // A set drops repeats, so this tells which directories were listed but not how often.
  void LeftoversSought(const std::string& shown) override { shown_.insert(shown); }
  std::set<std::string> shown_;
};

}  // namespace

// The recipient's scan has just listed every directory: where it saw no
// staged file the copies do not list it again, where it saw one they clean
// up before they stage, and a directory the scan never saw is looked at too.
TEST(Leftovers, TheCopiesListOnlyWhereTheRecipientsScanSawAStagedFile) {
  ScopedTempDir dir;
  std::string sender = dir.Join("work");
  std::string recipient = dir.Join("stick");
  for (const char* file : {"clean/a", "dirty/b", "fresh/c"})
    WriteFile(sender + "/" + file, std::string("new ") + file);
  WriteFile(recipient + "/clean/a", "old");
  WriteFile(recipient + "/dirty/b", "old");
  // An hour older than the sender's files, so the comparison finds them outdated and copies them.
  // "fresh/c" needs no such step, as the recipient lacks it altogether.
  for (const char* file : {"clean/a", "dirty/b"}) {
    fs::last_write_time(recipient + "/" + file,
                        fs::last_write_time(sender + "/" + file) - std::chrono::hours(1));
  }
  // Killed after the lock is taken, which sweeps the ended runs' copies.
  platform::RunLock lock;
  std::string err;
  fs::create_directories(dir.Join("catalogs"));
  ASSERT_EQ(platform::LockResult::kTaken, lock.Take(dir.Join("catalogs"), recipient, &err)) << err;
  KillWhileStaging(dir, recipient + "/dirty");
  // A leftover kept aside, to be put where the scan saw none.
  fs::create_directories(dir.Join("aside"));
  KillWhileStaging(dir, dir.Join("aside"));

  SetupTable table;
  table.entries[0].Name.Assign("Work");
  table.entries[0].Path.Assign(sender);
  table.entries[1].Name.Assign("Stick");
  table.entries[1].Path.Assign(recipient);
  table.Count = 2;
  ScriptedOperator ops;
  ops.checked[kQuietBox] = true;
  std::string sender_catalog = dir.Join("catalogs/liste1.txt");
  std::string recipient_catalog = dir.Join("catalogs/liste2.txt");
  ASSERT_EQ(3u, BuildCatalog(ops, sender_catalog.c_str(), (sender + "/*").c_str()));
  LeftoverFreeDirectories leftover_free;
  // Counts "clean/a" and "dirty/b" but not the four staged files in "dirty". The same scan fills
  // `leftover_free`, which later lets the copies pass over "clean".
  ASSERT_EQ(2u, BuildCatalog(ops, recipient_catalog.c_str(), (recipient + "/*").c_str(), nullptr,
                             nullptr, nullptr, &leftover_free));

  std::string planted = *StagingNames(dir.Join("aside")).begin();
  // Must come after the recipient's scan: planted earlier, the file would be seen, "clean" would
  // not count as free of leftovers, and the copies would list it.
  fs::rename(dir.Join("aside/" + planted), recipient + "/clean/" + planted);
  SoughtDirectories sought;
  platform::CopierSettings settings = RunCopierSettings();
  // The settings keep only a pointer, so `sought` has to outlive the copies. It is declared before
  // them and therefore destroyed after them.
  settings.hooks = &sought;
  settings.leftover_free = LeftoverFreeBelow(recipient, &leftover_free);
  LocalCopies copies(ops, table.entries[0], table.entries[1], std::move(settings));
  CompareResult result =
      CompareCatalogs(table, ops, sender_catalog.c_str(), 0, recipient_catalog.c_str(), 1, copies);

  EXPECT_EQ(0u, result.failed_copies);
  // "dirty" is listed because the scan saw staged files there, "fresh" because the scan never saw
  // it. "clean" must be absent although a file was copied into it.
  EXPECT_EQ((std::set<std::string>{recipient + "/dirty", recipient + "/fresh"}), sought.shown_);
  EXPECT_EQ(std::set<std::string>{}, StagingNames(recipient + "/dirty"));
  EXPECT_EQ(std::set<std::string>{planted}, StagingNames(recipient + "/clean"))
      << "not listed again: what came after the scan stays";
  for (const char* file : {"clean/a", "dirty/b", "fresh/c"})
    EXPECT_EQ(std::string("new ") + file, ReadFile(recipient + "/" + file));
}

// The token is kept once made; a child of fork must still make its own, or
// its staged files would pass for its parent's and outlive it.
TEST(Leftovers, AForkedChildStagesUnderATokenOfItsOwn) {
  // Asked for before the fork, so that the child inherits a token already made. Otherwise it would
  // make its own in any case and the test would show nothing.
  std::string parent = platform::StagingToken();
  if (parent.empty()) GTEST_SKIP() << "no lock directory to make a token in";
  auto staged_name = [](const std::string& token) { return ".velmar-" + token + "00000000.tmp"; };
  int pipe_fds[2];
  ASSERT_EQ(0, pipe(pipe_fds));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    std::string own = platform::StagingToken();
    // Asked inside the child, because the answer for its own token changes as soon as it ends.
    bool live = platform::OwnerOfStaged(staged_name(own)) == platform::StagedOwner::kLive;
    std::string report = own + (live ? " live" : " not live");
    ssize_t written = write(pipe_fds[1], report.data(), report.size());
    _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  // The parent must close its copy of the write end, or the read below would wait for ever if the
  // child ended without writing.
  close(pipe_fds[1]);
  char buffer[64];
  ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
  close(pipe_fds[0]);
  int status = 0;
  // The child has to be gone before its token is looked up below, where it must count as dead
  // while the parent's still counts as live.
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_GT(n, 0);
  std::string report(buffer, static_cast<std::size_t>(n));
  std::string own = report.substr(0, report.find(' '));
  EXPECT_NE(parent, own) << "the child's token";
  EXPECT_EQ(own + " live", report) << "while the child runs";
  EXPECT_EQ(parent, platform::StagingToken()) << "the parent keeps its own";
  EXPECT_EQ(platform::StagedOwner::kDead, platform::OwnerOfStaged(staged_name(own)));
  EXPECT_EQ(platform::StagedOwner::kLive, platform::OwnerOfStaged(staged_name(parent)));
}
