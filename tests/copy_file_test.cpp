/*
 * Exercises single-file copies, directory creation and batched copies against real files in
 * temporary directories, comparing content, modes, times, exact error texts and the names left
 * behind. A copy is first written to a staged file whose name starts with ".velmar-" beside the
 * target and then renamed over it, so the tests check that an error or a kill leaves the old
 * target whole. Batched copies go through StageBelow and then Finish; failures found at the rename
 * arrive through a handler that the fixture records. Stalls and errors are injected through
 * platform-wide switches, which the fixtures reset in TearDown so that no test inherits them.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/copier.h"
#include "platform/files.h"
#include "tests/support/copy_faults.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Fills a text whose 4096-byte blocks differ from their neighbours. The step of 7 alone repeats
// every 256 bytes, which would make all blocks equal; i / 4096 shifts each block by one. Index 0
// gives seed, while index 4096 gives seed + 28672 + 1, which is seed + 1 in a char, so a skipped
// or doubled block shows up.
std::string Pattern(std::size_t size, char seed) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i * 7 + i / 4096);
  return text;
}

// Lists one level only, names without their directory. Hidden entries are included, so a forgotten
// staged file makes an exact comparison fail.
std::set<std::string> Names(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  return names;
}

// Uses lstat, so a link is described as itself and not as the file it points to; the tests on
// replaced links depend on that. It returns a value and therefore uses EXPECT, since ASSERT needs
// a void function.
struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
  return st;
}

// Sets the access time 100 seconds before the modification time, so a copy that swaps the two or
// sets both alike is noticed. Call it after the file is written, as a write moves the modification
// time. A failed ASSERT here leaves only this helper, not the calling test.
void SetTimes(const std::string& path, long seconds, long nanoseconds) {
  struct timespec times[2] = {{seconds - 100, 0}, {seconds, nanoseconds}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
}

/// Every copy test runs with the kernel's fast path and without it.
class CopyFileTest : public ::testing::TestWithParam<bool> {
 protected:
  // A parameter of true turns the fast path off, so the copy has to read and write; false leaves
  // it on.
  void SetUp() override { platform::DisableCopyFastPath(GetParam()); }
  void TearDown() override {
    // Both switches outlive the fixture object, so they go back to their idle settings even when a
    // test ended early at an ASSERT.
    platform::DisableCopyFastPath(false);
    platform::InjectCopyWriteFailureAfter(-1);
  }
  ScopedTempDir dir_;
};

// The lambda names the two runs after the path they take, so a failure shows at once which one
// broke: false becomes "CopyFileRange" and true becomes "ReadWrite".
INSTANTIATE_TEST_SUITE_P(Paths, CopyFileTest, ::testing::Values(false, true), [](const auto& info) {
  return info.param ? "ReadWrite" : "CopyFileRange";
});

}  // namespace

TEST_P(CopyFileTest, NewTargetGetsContentTimeAndMode) {
  struct Case {
    const char* name;
    std::size_t size;
    mode_t mode;
  } cases[] = {
      {"empty", 0, 0644},
      {"small", 17, 0600},
      {"large", (std::size_t{3} << 20) + 12345, 0754},  // more than one buffer and chunk
      {"readonly", 100, 0444},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string from = dir_.Join(std::string("from-") + c.name);
    std::string to = dir_.Join(std::string("to-") + c.name);
    std::string content = Pattern(c.size, c.name[0]);
    WriteFile(from, content);
    ASSERT_EQ(0, chmod(from.c_str(), c.mode));
    // Comes last in the preparation because writing the content would set a new modification time.
    // The odd nanoseconds show whether the copy keeps more than whole seconds.
    SetTimes(from, 889'000'000, 123'456'789);
    std::string err;
    ASSERT_TRUE(platform::CopyFileReplacing(from, to, &err, platform::CopyFaults())) << err;
    // Looked at before the read below, which may move the access time.
    struct stat st = Stat(to);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of content.
    EXPECT_TRUE(content == ReadFile(to));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(c.mode, st.st_mode & 07777);
    EXPECT_EQ(889'000'000, st.st_mtim.tv_sec);
    EXPECT_EQ(123'456'789, st.st_mtim.tv_nsec);
    EXPECT_EQ(889'000'000 - 100, st.st_atim.tv_sec) << "the source's access time";
  }
  std::set<std::string> names = Names(dir_.path());
  for (const std::string& name : names) EXPECT_EQ(std::string::npos, name.find(".tmp")) << name;
}

TEST_P(CopyFileTest, ReplacesAnExistingTarget) {
  std::string from = dir_.Join("from");
  std::string to = dir_.Join("sub/to");
  WriteFile(from, "new content");
  // Longer than the new content on purpose: writing over it in place without cutting it would
  // leave a tail of old bytes.
  WriteFile(to, "old content, longer than the new one");
  SetTimes(from, 900'000'000, 0);
  std::string err;
  ASSERT_TRUE(platform::CopyFileReplacing(from, to, &err, platform::CopyFaults())) << err;
  EXPECT_EQ("new content", ReadFile(to));
  EXPECT_EQ(900'000'000, Stat(to).st_mtim.tv_sec);
  // The exact set shows that the staged file took the target's name and nothing else stayed in the
  // directory.
  EXPECT_EQ((std::set<std::string>{"to"}), Names(dir_.Join("sub")));
}

TEST_P(CopyFileTest, LinkAsTargetIsReplacedNotFollowed) {
  std::string from = dir_.Join("from");
  std::string outside = dir_.Join("outside");
  std::string to = dir_.Join("tree/link");
  WriteFile(from, "sender");
  WriteFile(outside, "elsewhere");
  ASSERT_TRUE(fs::create_directory(dir_.Join("tree")));
  ASSERT_EQ(0, symlink(outside.c_str(), to.c_str()));
  std::string err;
  ASSERT_TRUE(platform::CopyFileReplacing(from, to, &err, platform::CopyFaults())) << err;
  // Stat does not follow links, so a regular file here means the link itself is gone. The content
  // check alone could not tell, as ReadFile through a link would also find "sender" had the copy
  // written through it.
  EXPECT_TRUE(S_ISREG(Stat(to).st_mode));
  EXPECT_EQ("sender", ReadFile(to));
  EXPECT_EQ("elsewhere", ReadFile(outside));
}

TEST_P(CopyFileTest, RefusedTargetsAreLeftAlone) {
  std::string from = dir_.Join("from");
  WriteFile(from, "sender");
  WriteFile(dir_.Join("tree/readonly"), "keep me");
  ASSERT_EQ(0, chmod(dir_.Join("tree/readonly").c_str(), 0444));
  WriteFile(dir_.Join("tree/owner-readonly"), "keep me too");
  // Mode 0466 lets group and others write but not the owner. The refusal must look at the owner's
  // bit; a check for any write bit would let this target through.
  ASSERT_EQ(0, chmod(dir_.Join("tree/owner-readonly").c_str(), 0466));
  ASSERT_TRUE(fs::create_directories(dir_.Join("tree/dir/inner")));
  // A link is normally replaced, but one that leads to a read-only file is refused: the mode that
  // counts is that of the file it points to. The link text is relative to "tree", where the link
  // lives.
  ASSERT_EQ(0, symlink("readonly", dir_.Join("tree/link-to-readonly").c_str()));

  // We run these tests as root too: read-only must hold for root as well.
  struct Case {
    const char* target;
    std::string err;
  } cases[] = {
      {"tree/readonly", dir_.Join("tree/readonly") + ": read-only (its owner may not write it)"},
      {"tree/owner-readonly",
       dir_.Join("tree/owner-readonly") + ": read-only (its owner may not write it)"},
      {"tree/link-to-readonly",
       dir_.Join("tree/link-to-readonly") + ": read-only (its owner may not write it)"},
      {"tree/dir", dir_.Join("tree/dir") + ": is a directory"},
      {"tree/readonly/below", "open(" + dir_.Join("tree/readonly") + "): Not a directory"},
  };
  // Taken before the refusals and compared after them, so that a staged file left by any one of
  // the cases is caught.
  std::set<std::string> before = Names(dir_.Join("tree"));
  for (const Case& c : cases) {
    std::string err;
    EXPECT_FALSE(
        platform::CopyFileReplacing(from, dir_.Join(c.target), &err, platform::CopyFaults()))
        << c.target;
    // The whole text is compared, since the path it names matters: for "tree/readonly/below" it is
    // the parent that cannot be opened as a directory, not the target.
    EXPECT_EQ(c.err, err);
  }
  EXPECT_EQ(before, Names(dir_.Join("tree")));
  EXPECT_EQ("keep me", ReadFile(dir_.Join("tree/readonly")));
  EXPECT_EQ("keep me too", ReadFile(dir_.Join("tree/owner-readonly")));
  EXPECT_EQ((std::set<std::string>{"inner"}), Names(dir_.Join("tree/dir")));
}

TEST_P(CopyFileTest, MissingTargetDirectoryFails) {
  std::string from = dir_.Join("from");
  WriteFile(from, "sender");
  std::string err;
  EXPECT_FALSE(
      platform::CopyFileReplacing(from, dir_.Join("missing/to"), &err, platform::CopyFaults()));
  // The error names the directory, not the file: the copy opens the parent and does not create it
  // when it is absent.
  EXPECT_EQ("open(" + dir_.Join("missing") + "): No such file or directory", err);
  EXPECT_FALSE(Exists(dir_.Join("missing")));
}

TEST_P(CopyFileTest, UnusableSourcesFailWithoutTouchingTheTarget) {
  WriteFile(dir_.Join("to"), "old");
  ASSERT_TRUE(fs::create_directory(dir_.Join("source-dir")));
  // Opening a FIFO for reading in the ordinary way waits until some process opens it for writing,
  // and none does here.
  ASSERT_EQ(0, mkfifo(dir_.Join("fifo").c_str(), 0644));  // must not block the copy
  struct Case {
    const char* source;
    std::string err;
  } cases[] = {
      {"absent", "open(" + dir_.Join("absent") + "): No such file or directory"},
      {"source-dir", dir_.Join("source-dir") + ": not a regular file"},
      {"fifo", dir_.Join("fifo") + ": not a regular file"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_FALSE(platform::CopyFileReplacing(dir_.Join(c.source), dir_.Join("to"), &err,
                                             platform::CopyFaults()))
        << c.source;
    EXPECT_EQ(c.err, err);
  }
  EXPECT_EQ("old", ReadFile(dir_.Join("to")));
  // The set holds just what the test itself made, so a refused source leaves no staged file next
  // to the target.
  EXPECT_EQ((std::set<std::string>{"to", "source-dir", "fifo"}), Names(dir_.path()));
}

TEST_P(CopyFileTest, WriteFailureMidFileKeepsTheOldTargetAndLeavesNoTemporaryFile) {
  std::string from = dir_.Join("from");
  std::string content = Pattern(std::size_t{2} << 20, 'x');
  WriteFile(from, content);
  WriteFile(dir_.Join("tree/old"), "the recipient's file");
  SetTimes(dir_.Join("tree/old"), 800'000'000, 0);
  struct stat before = Stat(dir_.Join("tree/old"));

  // The limits cover a failure before any byte, after the first, at a 4096-byte edge, somewhere
  // inside, and at 2097151, one byte short of the 2097152-byte file. The last one shows that a
  // nearly complete copy is not put in place either.
  for (long after : {0L, 1L, 4096L, 1'000'000L, (2L << 20) - 1}) {
    SCOPED_TRACE(after);
    platform::InjectCopyWriteFailureAfter(after);
    std::string err;
    EXPECT_FALSE(
        platform::CopyFileReplacing(from, dir_.Join("tree/old"), &err, platform::CopyFaults()));
    // Only the start is compared because the rest of the staged file's name is not fixed. Position
    // 0 also proves that the error names the staged file and not the target.
    EXPECT_EQ(0u, err.find("write(" + dir_.Join("tree/.velmar-"))) << err;
    EXPECT_NE(std::string::npos, err.find("Input/output error")) << err;
    // The same failure with a target that does not exist yet: it must not appear, not even empty
    // or in part.
    EXPECT_FALSE(
        platform::CopyFileReplacing(from, dir_.Join("tree/new"), &err, platform::CopyFaults()));
    EXPECT_EQ((std::set<std::string>{"old"}), Names(dir_.Join("tree")));
    EXPECT_EQ("the recipient's file", ReadFile(dir_.Join("tree/old")));
    struct stat after_st = Stat(dir_.Join("tree/old"));
    // The same inode number means the old file was never replaced, which equal content alone would
    // not prove.
    EXPECT_EQ(before.st_ino, after_st.st_ino);
    EXPECT_EQ(before.st_mtim.tv_sec, after_st.st_mtim.tv_sec);
  }
  // A limit beyond the file's end never triggers.
  platform::InjectCopyWriteFailureAfter((2L << 20) + 1);
  std::string err;
  EXPECT_TRUE(
      platform::CopyFileReplacing(from, dir_.Join("tree/old"), &err, platform::CopyFaults()))
      << err;
  EXPECT_TRUE(content == ReadFile(dir_.Join("tree/old")));
}

TEST_P(CopyFileTest, KilledCopyLeavesTheOldTargetIntact) {
  std::string from = dir_.Join("from");
  std::string to = dir_.Join("tree/target");
  // The copy stops at 3 MiB of an 8 MiB source, far from either end, so the kill certainly falls
  // in the middle of the writing.
  constexpr long kStallAt = 3L << 20;
  WriteFile(from, Pattern(std::size_t{8} << 20, 's'));
  std::string old_content = Pattern((std::size_t{1} << 20) + 3, 'o');
  WriteFile(to, old_content);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Set after the fork, so the stall exists in the child only and the parent's copies are
    // unaffected.
    platform::InjectCopyStallAfter(kStallAt);
    platform::CopyFileReplacing(from, to, nullptr, platform::CopyFaults());
    // Reached only if the stall did not hold. _exit skips destructors, so the child cannot delete
    // the temporary directory the parent still examines.
    _exit(0);
  }
  // Wait until the copy is half-way: its temporary file holds the bytes.
  bool half_way = false;
  // Polls up to 1000 times with 10 ms between, so a copy that never starts fails the test after
  // about ten seconds instead of hanging it.
  for (int i = 0; i < 1000 && !half_way; ++i) {
    for (const auto& entry : fs::directory_iterator(dir_.Join("tree"))) {
      std::error_code ec;
      if (entry.path().filename() != "target" && fs::file_size(entry.path(), ec) >= kStallAt)
        half_way = true;
    }
    if (!half_way) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child is killed and reaped before half_way is asserted, because that ASSERT may leave the
  // test and a stalled child would stay behind.
  ASSERT_EQ(0, kill(child, SIGKILL));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(half_way) << "the copy never got going";
  // Death by signal shows the child was still inside the copy; had the copy run through, it would
  // have exited with 0.
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(old_content == ReadFile(to)) << "old target changed";
}

TEST_P(CopyFileTest, BelowARootNoLinkOnTheWayIsFollowed) {
  std::string from = dir_.Join("from");
  WriteFile(from, "sender");
  WriteFile(dir_.Join("outside/keep.txt"), "outside");
  WriteFile(dir_.Join("tree/sub/old.txt"), "old");
  WriteFile(dir_.Join("tree/file"), "a file");
  ASSERT_EQ(0, symlink("../outside", dir_.Join("tree/through").c_str()));
  ASSERT_EQ(0, symlink("/", dir_.Join("tree/rootlink").c_str()));
  // This link stays inside the tree and is still refused as a directory on the way: the rule
  // concerns links as such, not where they lead.
  ASSERT_EQ(0, symlink("sub", dir_.Join("tree/inner").c_str()));
  // The root itself may be reached through a link: it is the user's path.
  ASSERT_EQ(0, symlink("tree", dir_.Join("tree-link").c_str()));
  std::string root = dir_.Join("tree");

  // Paths are walked one component at a time and the error names the component where the walk
  // stops. For "sub/../../outside/keep.txt" the first ".." returns to the root and the second
  // would leave it, hence the text "/sub/..: leads out of". "sub/.." ends on the root itself and
  // so has no file name to write to.
  struct Case {
    const char* relative;
    std::string err;
  } refused[] = {
      {"through/new.txt", root + "/through: a link or a file where a directory should be"},
      {"rootlink/tmp/new.txt", root + "/rootlink: a link or a file where a directory should be"},
      {"inner/old.txt", root + "/inner: a link or a file where a directory should be"},
      {"file/new.txt", root + "/file: a link or a file where a directory should be"},
      {"sub/../../outside/keep.txt", root + "/sub/..: leads out of " + root},
      {"missing/new.txt", "open(" + root + "/missing): No such file or directory"},
      {"sub/..", root + "/sub/..: names no file"},
  };
  for (const Case& c : refused) {
    std::string err;
    EXPECT_FALSE(platform::CopyFileBelow(from, root, c.relative, &err, platform::CopyFaults()))
        << c.relative;
    EXPECT_EQ(c.err, err);
  }
  // Checked after the refusals: two of the paths would have reached files outside the tree had a
  // link or ".." been followed.
  EXPECT_EQ((std::set<std::string>{"keep.txt"}), Names(dir_.Join("outside")));
  EXPECT_EQ("outside", ReadFile(dir_.Join("outside/keep.txt")));
  EXPECT_EQ("old", ReadFile(dir_.Join("tree/sub/old.txt")));

  std::string err;
  EXPECT_TRUE(platform::CopyFileBelow(from, root, "sub/old.txt", &err, platform::CopyFaults()))
      << err;
  EXPECT_EQ("sender", ReadFile(dir_.Join("tree/sub/old.txt")));
  EXPECT_TRUE(platform::CopyFileBelow(from, dir_.Join("tree-link"), "top.txt", &err,
                                      platform::CopyFaults()))
      << err;
  EXPECT_EQ("sender", ReadFile(dir_.Join("tree/top.txt")));
  // A link as the target's own name is replaced, not written through; one
  // to a directory counts as a directory.
  ASSERT_EQ(0, symlink("../outside/keep.txt", dir_.Join("tree/outfile").c_str()));
  EXPECT_TRUE(platform::CopyFileBelow(from, root, "outfile", &err, platform::CopyFaults())) << err;
  EXPECT_TRUE(S_ISREG(Stat(dir_.Join("tree/outfile")).st_mode));
  EXPECT_EQ("sender", ReadFile(dir_.Join("tree/outfile")));
  EXPECT_EQ("outside", ReadFile(dir_.Join("outside/keep.txt")));
  EXPECT_FALSE(platform::CopyFileBelow(from, root, "through", &err, platform::CopyFaults()));
  EXPECT_EQ(root + "/through: is a directory", err);
  EXPECT_EQ((std::set<std::string>{"keep.txt"}), Names(dir_.Join("outside")));
}

TEST(MakeDirectoriesBelow, MakesMissingLevelsAndFollowsNoLink) {
  ScopedTempDir dir;
  std::string root = dir.Join("tree");
  WriteFile(dir.Join("tree/old/keep.txt"), "keep");
  WriteFile(dir.Join("tree/file"), "a file");
  ASSERT_TRUE(fs::create_directory(dir.Join("outside")));
  ASSERT_EQ(0, symlink("../outside", dir.Join("tree/through").c_str()));

  // The umask belongs to the whole process, so it is fixed here to make the modes predictable and
  // then restored. The checks in between use EXPECT, which carries on after a failure, so the
  // restore is reached.
  mode_t old_mask = umask(022);
  std::string err;
  EXPECT_TRUE(platform::MakeDirectoriesBelow(root, "old/a/b/c", &err)) << err;
  EXPECT_TRUE(platform::MakeDirectoriesBelow(root, "old/a/b/c", &err))
      << "existing levels are fine";
  umask(old_mask);
  // 0777 without the bits of umask 022 is 0755. The level looked at is one in the middle, which
  // shows that it gets the ordinary mode and not just the last one.
  EXPECT_EQ(0755u, Stat(dir.Join("tree/old/a/b")).st_mode & 07777);
  EXPECT_TRUE(S_ISDIR(Stat(dir.Join("tree/old/a/b/c")).st_mode));

  EXPECT_FALSE(platform::MakeDirectoriesBelow(root, "through/new", &err));
  EXPECT_EQ(root + "/through: a link or a file where a directory should be", err);
  EXPECT_FALSE(platform::MakeDirectoriesBelow(root, "file/new", &err));
  EXPECT_EQ(root + "/file: a link or a file where a directory should be", err);
  // Still empty, so "through/new" was not created behind the link before the error was returned.
  EXPECT_TRUE(Names(dir.Join("outside")).empty());
}

TEST(MakeDirectory, OneLevelUnderTheUmask) {
  ScopedTempDir dir;
  // With 027 the new directory must have 0777 less those bits, 0750. As the umask holds for the
  // whole process, it is put back straight after the call.
  mode_t old_mask = umask(027);
  std::string err;
  EXPECT_TRUE(platform::MakeDirectory(dir.Join("new"), &err)) << err;
  umask(old_mask);
  struct stat st = Stat(dir.Join("new"));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0750u, st.st_mode & 07777);

  // An existing directory is an error here, unlike with MakeDirectoriesBelow, which accepts levels
  // that are already there.
  EXPECT_FALSE(platform::MakeDirectory(dir.Join("new"), &err));
  EXPECT_EQ("mkdir(" + dir.Join("new") + "): File exists", err);
  // Only the last level is made, so an absent parent fails, and the check below confirms that "a"
  // was not created on the way.
  EXPECT_FALSE(platform::MakeDirectory(dir.Join("a/b"), &err));
  EXPECT_EQ("mkdir(" + dir.Join("a/b") + "): No such file or directory", err);
  EXPECT_FALSE(Exists(dir.Join("a")));
}

namespace {

/// A failure the copier reported at a commit.
struct CommitFailure {
  // The number given when the copy was staged; it ties a late failure to its copy.
  std::size_t tag;
  std::string from;
  std::string err;
  // Lets whole vectors be compared, so the order of the reports is checked along with their
  // content.
  bool operator==(const CommitFailure&) const = default;
};

// Lets GoogleTest print a failure as readable text instead of raw bytes when a comparison fails.
std::ostream& operator<<(std::ostream& out, const CommitFailure& f) {
  return out << f.tag << " " << f.from << ": " << f.err;
}

class FileCopierTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The switches are not tied to a copier object, so without this reset a later test would meet
    // an injected failure or stall.
    platform::InjectCommitRenameFailure("");
    platform::InjectCommitStallAfter(-1);
    platform::InjectCopyStallAfter(-1);
  }
  // The handler holds a pointer to the fixture, so the fixture must outlive the copier. It appends
  // without a lock, so calls must not overlap one another or a read of failures_; the tests read
  // the list after Finish.
  platform::FileCopier::FailureHandler Recorder() {
    return [this](std::size_t tag, const std::string& from, const std::string& err) {
      failures_.push_back({tag, from, err});
    };
  }
  ScopedTempDir dir_;
  std::vector<CommitFailure> failures_;
};

std::string Numbered(const char* prefix, std::size_t i) { return prefix + std::to_string(i); }

}  // namespace

TEST_F(FileCopierTest, CommitRenamesInStagingOrderAndJudgesEachTargetAgain) {
  // Landed one by one or side by side on workers, alike.
  for (std::size_t workers : {1, 4}) {
    SCOPED_TRACE(workers);
    // The fixture lives through both rounds, so reports from the round with one worker would
    // otherwise be counted in the round with four.
    failures_.clear();
    ScopedTempDir dir;
    std::string root = dir.Join("tree");
    WriteFile(dir.Join("tree/twice"), "old twice");
    WriteFile(dir.Join("tree/locked-later"), "old locked");
    WriteFile(dir.Join("first"), "first");
    WriteFile(dir.Join("second"), "second");
    WriteFile(dir.Join("read-only"), "read-only sender");
    // The copy takes over the sender's mode, and that is how its rename turns "locked-later"
    // read-only.
    ASSERT_EQ(0, chmod(dir.Join("read-only").c_str(), 0444));
    std::string err;
    platform::FileCopier copier(Recorder(), workers, platform::CopyFaults());
    ASSERT_TRUE(copier.StageBelow(dir.Join("first"), root, "twice", 1, &err)) << err;
    // Both copies for "twice" are staged side by side under their own names; the one staged later
    // is renamed later, so "second" must win.
    ASSERT_TRUE(copier.StageBelow(dir.Join("second"), root, "twice", 2, &err)) << err;
    // The first copy makes the target read-only: the second one, judged
    // again at its rename, leaves it as a copy one after the other would.
    ASSERT_TRUE(copier.StageBelow(dir.Join("read-only"), root, "locked-later", 3, &err)) << err;
    // Staging succeeds because the target is still writable now. The refusal can only come at the
    // rename, and so through the handler.
    ASSERT_TRUE(copier.StageBelow(dir.Join("second"), root, "locked-later", 4, &err)) << err;
    EXPECT_EQ("old twice", ReadFile(dir.Join("tree/twice"))) << "nothing lands before the commit";
    // Workers stage in their own time.
    if (workers == 1) {
      // With one worker a copy is already staged when StageBelow returns, so the count is exact at
      // this point.
      EXPECT_EQ(6u, Names(root).size()) << "two targets and four staged files";
    }
    copier.Finish();
    EXPECT_EQ("second", ReadFile(dir.Join("tree/twice")));
    EXPECT_EQ("read-only sender", ReadFile(dir.Join("tree/locked-later")));
    EXPECT_EQ((std::vector<CommitFailure>{
                  {4, dir.Join("second"),
                   root + "/locked-later: read-only (its owner may not write it)"}}),
              failures_);
    // The staged file of the refused copy must be gone as well, not just those that were renamed.
    EXPECT_EQ((std::set<std::string>{"twice", "locked-later"}), Names(root));
  }
}

TEST_F(FileCopierTest, FailedRenamesAtTheCommitAreReportedAndLeaveTheOldTarget) {
  // Landed one by one or side by side on workers, alike.
  for (std::size_t workers : {1, 4}) {
    SCOPED_TRACE(workers);
    failures_.clear();
    ScopedTempDir dir;
    std::string root = dir.Join("tree");
    WriteFile(dir.Join("from"), "new");
    for (const char* name : {"a", "fails", "gone-dir", "c"}) WriteFile(root + "/" + name, "old");
    std::string err;
    platform::FileCopier copier(Recorder(), workers, platform::CopyFaults());
    std::size_t tag = 0;
    for (const char* name : {"a", "fails", "gone-dir", "c"})
      ASSERT_TRUE(copier.StageBelow(dir.Join("from"), root, name, ++tag, &err)) << err;
    // Set after staging and before Finish, so only the renames can meet it.
    platform::InjectCommitRenameFailure("fails");
    // Someone puts a directory where a staged file is to land.
    ASSERT_TRUE(fs::remove(root + "/gone-dir"));
    // The target was a plain file when its copy was staged, so only a second look at commit time
    // can find the directory.
    ASSERT_TRUE(fs::create_directory(root + "/gone-dir"));
    copier.Finish();
    // Tags start at 1 in the order of the names, so "fails" is 2 and "gone-dir" is 3. The order is
    // compared too: with four workers the reports must still come in staging order.
    EXPECT_EQ((std::vector<CommitFailure>{
                  {2, dir.Join("from"), "rename(" + root + "/fails): Input/output error"},
                  {3, dir.Join("from"), root + "/gone-dir: is a directory"}}),
              failures_);
    EXPECT_EQ("new", ReadFile(root + "/a"));
    EXPECT_EQ("old", ReadFile(root + "/fails"));
    // "c" was staged after both failures, so this shows that a failed rename does not stop the
    // ones behind it.
    EXPECT_EQ("new", ReadFile(root + "/c"));
    EXPECT_EQ((std::set<std::string>{"a", "fails", "gone-dir", "c"}), Names(root));
  }
}

TEST_F(FileCopierTest, BatchesLandAtTheirTurnAndAnUnfinishedOneLeavesNothing) {
  std::string root = dir_.Join("tree");
  WriteFile(dir_.Join("from"), "new");
  // Two full batches and five more files, so the complete run further down passes the limit twice
  // and leaves a short batch for Finish.
  constexpr std::size_t kFiles = 2 * platform::FileCopier::kMaxBatchFiles + 5;
  for (std::size_t i = 0; i < kFiles; ++i) WriteFile(root + "/" + Numbered("f", i), "old");
  std::string err;
  constexpr std::size_t kFull = platform::FileCopier::kMaxBatchFiles;
  {
    // More than one batch: the first one is flushed and lands once the
    // flush is over, while the next one is staged; that one waits for its
    // own turn.
    platform::FileCopier copier(Recorder(), 1, platform::CopyFaults());
    // Runs to kFull inclusive, one file more than a batch holds: the full batch can land while a
    // single staged file waits.
    for (std::size_t i = 0; i <= kFull; ++i)
      ASSERT_TRUE(copier.StageBelow(dir_.Join("from"), root, Numbered("f", i), i, &err)) << err;
    // Watches the last file of the first batch, since renames follow staging order and the others
    // are then in place. It gives up after about ten seconds.
    for (int wait = 0; wait < 1000 && ReadFile(root + "/" + Numbered("f", kFull - 1)) != "new";
         ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (std::size_t i = 0; i < kFiles; ++i)
      ASSERT_EQ(i < kFull ? "new" : "old", ReadFile(root + "/" + Numbered("f", i))) << i;
    // The extra name is the one staged file of the second batch, which has not had its turn.
    EXPECT_EQ(kFiles + 1, Names(root).size());
  }
  // Never finished: the staged file goes, the targets keep their content.
  EXPECT_EQ(kFiles, Names(root).size());
  for (std::size_t i = 0; i < kFiles; ++i)
    EXPECT_EQ(i < kFull ? "new" : "old", ReadFile(root + "/" + Numbered("f", i))) << i;
  // Puts the old content back, so that "new" after the second run can only come from that run.
  for (std::size_t i = 0; i < kFull; ++i) WriteFile(root + "/" + Numbered("f", i), "old");

  platform::FileCopier copier(Recorder(), 1, platform::CopyFaults());
  for (std::size_t i = 0; i < kFiles; ++i)
    ASSERT_TRUE(copier.StageBelow(dir_.Join("from"), root, Numbered("f", i), i, &err)) << err;
  copier.Finish();
  EXPECT_EQ(kFiles, Names(root).size());
  for (std::size_t i = 0; i < kFiles; ++i)
    EXPECT_EQ("new", ReadFile(root + "/" + Numbered("f", i))) << i;
  EXPECT_TRUE(failures_.empty());
}

TEST_F(FileCopierTest, KilledBatchLeavesEachTargetOldOrNew) {
  constexpr long kStallAt = 3L << 20;
  constexpr std::size_t kMany = platform::FileCopier::kMaxBatchFiles + 40;
  struct Case {
    const char* name;
    std::size_t files;
    long stall_after_renames;  ///< negative: stall while staging the large last file
    // Serves both as the point the parent waits for and as the dividing line afterwards: targets
    // with a lower index must be new, the others old.
    std::size_t renamed;       ///< targets that hold the new content once killed
  } cases[] = {
      {"while staging", 12, -1, 0},
      {"before the first rename", 12, 0, 0},
      {"half-way through the renames", 12, 5, 5},
      // The full batch lands on its own thread while the rest is staged.
      {"while staging after a full batch", kMany, -1, platform::FileCopier::kMaxBatchFiles},
      {"half-way through the renames of a full batch", kMany, 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t kFiles = c.files;
    ScopedTempDir dir;
    std::string root = dir.Join("tree");
    std::string big = Pattern(std::size_t{4} << 20, 'b');
    WriteFile(dir.Join("from"), "new content");
    WriteFile(dir.Join("big"), big);
    for (std::size_t i = 0; i < kFiles; ++i) WriteFile(root + "/" + Numbered("f", i), "old");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Built after the fork because only the calling thread exists in the child; threads started
      // by a copier in the parent would be missing there.
      platform::FileCopier copier(nullptr, 1, platform::CopyFaults());
      platform::InjectCommitStallAfter(c.stall_after_renames);
      // Stages all files but the last, which gets the large source below. For 12 files these are
      // f0 to f10, and f11 is the large one.
      for (std::size_t i = 0; i + 1 < kFiles; ++i)
        copier.StageBelow(dir.Join("from"), root, Numbered("f", i), i, nullptr);
      // Armed just before the large file, so the small copies ahead of it are staged without
      // meeting the stall.
      if (c.stall_after_renames < 0) platform::InjectCopyStallAfter(kStallAt);
      copier.StageBelow(dir.Join("big"), root, Numbered("f", kFiles - 1), kFiles - 1, nullptr);
      copier.Finish();
      _exit(0);
    }
    // Wait until the child is where it stops: the large file staged (half
    // of it, when staging stalls) and the expected targets renamed.
    auto arrived = [&] {
      std::size_t renamed = 0;
      bool big_staged = false;
      // Counts whatever is no longer "old", so a target with damaged content also counts here and
      // is then caught by the content check at the end.
      for (std::size_t i = 0; i < kFiles; ++i)
        renamed += ReadFile(root + "/" + Numbered("f", i)) != "old";
      for (const std::string& name : Names(root)) {
        std::error_code ec;
        // The threshold of 3 MiB fits both kinds of case: a stalled staging holds that much of the
        // 4 MiB, and a completed one holds all of it. The small staged files never come near it.
        if (name.find(".velmar-") == 0 && fs::file_size(root + "/" + name, ec) >= kStallAt)
          big_staged = true;
      }
      // Equality, not "at least": a child that renames too many targets never counts as arrived
      // and fails the test.
      return big_staged && renamed == c.renamed;
    };
    bool there = false;
    for (int i = 0; i < 1000 && !(there = arrived()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Give a stalled commit time to go wrong, were it to go on.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Killed and reaped before the ASSERT on there, so that a child that never arrived does not
    // outlive the test.
    ASSERT_EQ(0, kill(child, SIGKILL));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(there) << "the child never got there";
    EXPECT_TRUE(WIFSIGNALED(status));
    for (std::size_t i = 0; i < kFiles; ++i) {
      // The large last file lies beyond c.renamed in each case, so its target must still read
      // "old" and its own content needs no comparison.
      std::string content = ReadFile(root + "/" + Numbered("f", i));
      // Renamed in staging order: the first ones are new, the rest old.
      EXPECT_EQ(i < c.renamed ? "new content" : "old", content) << i;
    }
  }
}

namespace {

/// A file system that refuses names with ':' or '?' at the rename, as exFAT
/// (ENOENT) and FAT (EINVAL) do.
class RefusingNames : public platform::CopyHooks {
 public:
  explicit RefusingNames(int error) : error_(error) {}
  // Returns 0 to let a name through, or the error number the rename is to fail with.
  int RefusedName(const std::string& name) override {
    return name.find_first_of(":?") == std::string::npos ? 0 : error_;
  }

 private:
  int error_;
};

}  // namespace

TEST_F(FileCopierTest, ANameTheFileSystemRefusesIsSaidSo) {
  struct Case {
    int error;
    const char* words;
  };
  const Case cases[] = {{ENOENT, "No such file or directory"}, {EINVAL, "Invalid argument"}};
  for (const Case& c : cases) {
    ScopedTempDir dir;
    std::string root = dir.Join("stick");
    WriteFile(dir.Join("from"), "new");
    WriteFile(root + "/plain", "old");
    // Declared before the copier and so destroyed after it, which keeps the hooks alive as long as
    // the copier can call them.
    RefusingNames hooks(c.error);
    failures_.clear();
    std::string err;
    platform::FileCopier copier(Recorder(), 1, hooks);
    std::size_t tag = 0;
    // All three stage without error, since the names are refused only at the rename. "plain"
    // stands between the two bad names to show that a refusal does not hold up its neighbours.
    for (const char* name : {"a:b", "plain", "why?"})
      ASSERT_TRUE(copier.StageBelow(dir.Join("from"), root, name, ++tag, &err)) << err;
    copier.Finish();
    // Builds the expected report. The system's own words stay in the text because the two error
    // numbers read quite differently for the same cause.
    auto refused = [&](std::size_t at, const char* name) {
      return CommitFailure{
          at, dir.Join("from"),
          root + "/" + name +
              ": the recipient's file system does not allow this name (rename: " + c.words + ")"};
    };
    EXPECT_EQ((std::vector<CommitFailure>{refused(1, "a:b"), refused(3, "why?")}), failures_);
    EXPECT_EQ("new", ReadFile(root + "/plain"));
    EXPECT_EQ((std::set<std::string>{"plain"}), Names(root)) << "no staged file stays";
  }
}
