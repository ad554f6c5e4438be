/*
 * Exercises the platform file layer against a real file system: creating private files, refusing
 * paths that must not be overwritten, reading and writing, path queries, and looking up a file by
 * bare name. Tests that touch files build their own tree in a ScopedTempDir and compare exact
 * messages, modes and contents. Refusals are checked twice, by the returned error and by the state
 * left on disk. Umask, working directory and environment belong to the whole process, so a change
 * made in one test carries over into those that run after it.
 */
#include "platform/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask drops the
// file type bits and keeps permissions, setuid, setgid and sticky. A path that cannot be examined
// gives 0, which fails a comparison with 0600.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace

TEST(CreatePrivate, CreatesOrEmptiesWithMode0600) {
  ScopedTempDir dir;
  umask(022);
  std::string fresh = dir.Join("fresh.txt");
  platform::File file;
  std::string err;
  ASSERT_TRUE(file.CreatePrivate(fresh, &err)) << err;
  EXPECT_TRUE(file.Write("abc", 3, &err)) << err;
  EXPECT_TRUE(file.Close(&err)) << err;
  EXPECT_EQ(0600u, ModeOf(fresh));
  EXPECT_EQ("abc", ReadFile(fresh));

  // A strict umask must not leave the catalog unwritable for its owner.
  umask(0277);
  std::string strict = dir.Join("strict.txt");
  ASSERT_TRUE(file.CreatePrivate(strict, &err)) << err;
  file.Close(nullptr);
  // The umask 0277 strips the owner's write bit from whatever mode open asks for: 0600 & ~0277 is
  // 0400. Seeing 0600 here means the mode was set again after creation.
  EXPECT_EQ(0600u, ModeOf(strict));
  // Left at 0277, the umask would turn a 0700 directory made later into 0500, in which its owner
  // could create nothing.
  umask(022);

  std::string old = dir.Join("old.txt");
  WriteFile(old, "old content");
  chmod(old.c_str(), 0644);
  ASSERT_TRUE(file.CreatePrivate(old, &err)) << err;
  EXPECT_TRUE(file.IsOpen());
  file.Close(nullptr);
  EXPECT_EQ("", ReadFile(old));
  EXPECT_EQ(0600u, ModeOf(old));
}

// One victim file stands behind both the symbolic and the hard link, so a single check of its
// content and mode at the end covers both routes to it.
TEST(CreatePrivate, RefusesWhatIsNotOurOwnRegularFile) {
  ScopedTempDir dir;
  std::string victim = dir.Join("victim.txt");
  WriteFile(victim, "precious");
  chmod(victim.c_str(), 0644);
  ASSERT_EQ(0, symlink(victim.c_str(), dir.Join("link").c_str()));
  ASSERT_EQ(0, symlink(dir.Join("created-through-link").c_str(), dir.Join("dangling").c_str()));
  ASSERT_EQ(0, mkfifo(dir.Join("fifo").c_str(), 0600));
  // Written only to bring "directory" into being as its parent.
  WriteFile(dir.Join("directory/inner"), "");
  ASSERT_EQ(0, link(victim.c_str(), dir.Join("hard-link").c_str()));

  struct Case {
    const char* name;
    // The whole expected message. An "open(...)" prefix marks a path refused while opening; the
    // fifo and the hard link are reported by path alone.
    std::string err;
  } cases[] = {
      {"link", "open(" + dir.Join("link") + "): is a symbolic link"},
      {"dangling", "open(" + dir.Join("dangling") + "): is a symbolic link"},
      {"fifo", dir.Join("fifo") + ": not a regular file owned by this user"},
      {"hard-link", dir.Join("hard-link") + ": has other hard links"},
      {"directory", "open(" + dir.Join("directory") + "): Is a directory"},
      {"missing-dir/file", "open(" + dir.Join("missing-dir/file") + "): No such file or directory"},
  };
  for (const Case& c : cases) {
    platform::File file;
    std::string err;
    EXPECT_FALSE(file.CreatePrivate(dir.Join(c.name), &err)) << c.name;
    EXPECT_FALSE(file.IsOpen()) << c.name;
    EXPECT_EQ(c.err, err) << c.name;
  }
  // An implementation that truncated or changed the mode before checking would return the right
  // error and still fail here.
  EXPECT_EQ("precious", ReadFile(victim));
  EXPECT_EQ(0644u, ModeOf(victim));
  EXPECT_FALSE(Exists(dir.Join("created-through-link")));
}

TEST(CreatePrivate, RefusesAFileOfAnotherUser) {
  ScopedTempDir dir;
  std::string theirs = dir.Join("theirs.txt");
  WriteFile(theirs, "their catalog");
  // Mode 0666 lets anyone open the file for writing, so permissions alone do not cause the
  // refusal; the owner has to be compared.
  chmod(theirs.c_str(), 0666);
  // Root needs some uid other than its own, and everyone else tries root's. Without the privilege
  // to give files away chown fails and the test is skipped. The group argument -1 leaves the group
  // unchanged.
  uid_t other = geteuid() == 0 ? 12345 : 0;
  if (chown(theirs.c_str(), other, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "cannot give a file to another user here";
  }
  platform::File file;
  std::string err;
  EXPECT_FALSE(file.CreatePrivate(theirs, &err));
  EXPECT_EQ(theirs + ": not a regular file owned by this user", err);
  EXPECT_EQ("their catalog", ReadFile(theirs));
  EXPECT_EQ(0666u, ModeOf(theirs));
}

TEST(File, WriteSeekReadAndTheEnd) {
  ScopedTempDir dir;
  platform::File file;
  std::string err;
  ASSERT_TRUE(file.CreatePrivate(dir.Join("f"), &err)) << err;
  ASSERT_TRUE(file.Write("hello world", 11, &err)) << err;
  // Reading and writing share one offset. Without the seek, the read below would start after byte
  // 11 and return 0.
  ASSERT_TRUE(file.SeekToStart());
  char buffer[32];
  EXPECT_EQ(11, file.Read(buffer, sizeof buffer));
  EXPECT_EQ("hello world", std::string(buffer, 11));
  // End of file is 0, distinct from the -1 that a closed file gives further down.
  EXPECT_EQ(0, file.Read(buffer, sizeof buffer));
  EXPECT_TRUE(file.Close(&err));
  EXPECT_TRUE(file.Close(&err)) << "closing twice is harmless";
  EXPECT_EQ(-1, file.Read(buffer, sizeof buffer));
  EXPECT_FALSE(file.Write("x", 1, &err));

  ASSERT_TRUE(file.OpenForReading(dir.Join("f"), &err)) << err;
  EXPECT_EQ(5, file.Read(buffer, 5));
  EXPECT_FALSE(file.Write("x", 1, &err)) << "opened for reading only";
}

TEST(File, OpenForReadingFails) {
  ScopedTempDir dir;
  platform::File file;
  std::string err;
  EXPECT_FALSE(file.OpenForReading(dir.Join("missing"), &err));
  EXPECT_EQ("open(" + dir.Join("missing") + "): No such file or directory", err);
  EXPECT_FALSE(file.OpenForReading(dir.path(), &err));
  // Opening a directory for reading succeeds on POSIX systems, so this lower-case text cannot come
  // from errno, unlike "Is a directory" when CreatePrivate opens one for writing.
  EXPECT_EQ("open(" + dir.path() + "): is a directory", err);
}

TEST(FileQueries, ExistenceAndEntries) {
  ScopedTempDir dir;
  WriteFile(dir.Join("file"), "x");
  WriteFile(dir.Join("full/.dot"), "");
  WriteFile(dir.Join("empty/.keep"), "");
  // Writing and then removing a file leaves an empty directory behind.
  unlink(dir.Join("empty/.keep").c_str());
  // Relative targets are resolved from the directory holding the link, so the current directory
  // does not matter.
  ASSERT_EQ(0, symlink("missing", dir.Join("dangling").c_str()));
  ASSERT_EQ(0, symlink("full", dir.Join("dir-link").c_str()));
  ASSERT_EQ(0, symlink("file", dir.Join("file-link").c_str()));
  // PathExists counts a dangling link as existing, while the other two queries judge what a link
  // leads to. "full" holds only a dot file, so hidden names count as entries; "." and ".." do not,
  // or "empty" would have some.
  struct Case {
    const char* name;
    bool exists;
    bool non_directory;
    bool has_entries;
  } cases[] = {
      {"file", true, true, false},      {"full", true, false, true},
      {"empty", true, false, false},    {"dangling", true, false, false},
      {"dir-link", true, false, true},  {"file-link", true, true, false},
      {"missing", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.exists, platform::PathExists(dir.Join(c.name))) << c.name;
    EXPECT_EQ(c.non_directory, platform::IsExistingNonDirectory(dir.Join(c.name))) << c.name;
    EXPECT_EQ(c.has_entries, platform::DirectoryHasEntries(dir.Join(c.name))) << c.name;
  }
  EXPECT_TRUE(platform::RemoveFile(dir.Join("file")));
  EXPECT_FALSE(Exists(dir.Join("file")));
  EXPECT_FALSE(platform::RemoveFile(dir.Join("file")));
}

TEST(ProgramDirectory, HoldsTheRunningProgram) {
  std::string directory = platform::ProgramDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ('/', directory[0]);
  // Ties the test to the executable being named velmar_tests.
  EXPECT_TRUE(platform::IsExistingNonDirectory(directory + "/velmar_tests"));
}

TEST(LocateByBareName, ProgramDirectoryThenCurrentThenConfig) {
  ScopedTempDir dir;
  std::string work = dir.Join("work");
  std::string home = dir.Join("home");
  // Makes the directory that chdir enters below.
  WriteFile(work + "/keep", "");
  WriteFile(home + "/.config/velmar/only-in-home.def", "");
  WriteFile(dir.Join("xdg/velmar/only-in-config.def"), "");
  WriteFile(dir.Join("xdg/velmar/both.def"), "");
  WriteFile(work + "/both.def", "");
  WriteFile(work + "/a-directory.def/inner", "");
  WriteFile(dir.Join("xdg/velmar/a-directory.def"), "");
  ASSERT_EQ(0, chdir(work.c_str()));
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", dir.Join("xdg").c_str(), 1);

  // Cuts off the program directory and its slash, leaving the bare name. substr throws if the
  // result is shorter than that prefix.
  EXPECT_EQ(
      "velmar_tests",
      platform::LocateByBareName("velmar_tests").substr(platform::ProgramDirectory().size() + 1));
  // A match in the current directory wins over the one under xdg and comes back as the bare name,
  // without a directory.
  EXPECT_EQ("both.def", platform::LocateByBareName("both.def"));
  EXPECT_EQ(dir.Join("xdg/velmar/only-in-config.def"),
            platform::LocateByBareName("only-in-config.def"));
  EXPECT_EQ(dir.Join("xdg/velmar/a-directory.def"), platform::LocateByBareName("a-directory.def"))
      << "a directory of that name does not count";
  // While XDG_CONFIG_HOME holds an absolute path, it replaces ~/.config and is not searched in
  // addition to it.
  EXPECT_EQ("", platform::LocateByBareName("only-in-home.def"));

  // Without XDG_CONFIG_HOME, or with a relative one, ~/.config is used.
  for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/xdg"}) {
    // A null pointer stands for the unset variable, which setenv cannot express.
    if (xdg) {
      setenv("XDG_CONFIG_HOME", xdg, 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(home + "/.config/velmar/only-in-home.def",
              platform::LocateByBareName("only-in-home.def"))
        << (xdg ? xdg : "unset");
  }
  EXPECT_EQ("", platform::LocateByBareName("nowhere.def"));
}
