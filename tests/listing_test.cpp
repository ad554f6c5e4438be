/*
 * Checks platform::DirectoryListing on real directories: which entries it gives, with which time
 * and size, and when it refuses to start. Most tests go through ListAll, which runs one listing
 * from Start until Next returns false and gathers the entries by name. Others drive the listing
 * directly, to look at failed starts, the length limit and a second start on the same object. A
 * listing follows Start, then Next until it returns false, and may then be ended and started
 * again.
 */
#include "platform/listing.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

struct Seen {
  bool is_directory;
  std::int64_t last_write_utc;
  std::uint64_t size;
};

// A name given twice fails the test here. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value; after a failed Start the loop gets nothing and the map stays
// empty.
std::map<std::string, Seen> ListAll(const std::string& directory) {
  std::map<std::string, Seen> seen;
  platform::DirectoryListing listing;
  EXPECT_TRUE(listing.Start(directory)) << directory;
  platform::DirectoryEntry entry;
  while (listing.Next(&entry)) {
    EXPECT_TRUE(seen.emplace(std::string(entry.name),
                             Seen{entry.is_directory, entry.last_write_utc, entry.size})
                    .second)
        << entry.name;
  }
  return seen;
}

}  // namespace

TEST(DirectoryListing, RegularFilesAndDirectoriesOnly) {
  ScopedTempDir dir;
  WriteFile(dir.Join("tree/file.txt"), "12345");
  SetMtime(dir.Join("tree/file.txt"), 888743103);
  WriteFile(dir.Join("tree/.hidden"), "");
  WriteFile(dir.Join("tree/sub/inner"), "x");
  WriteFile(dir.Join("target.bin"), "1234567");
  SetMtime(dir.Join("target.bin"), 1000000000);
  // The link's own size would be 13, the length of its target text, and its own time the present;
  // 7 and 1000000000 can only come from target.bin.
  ASSERT_EQ(0, symlink("../target.bin", dir.Join("tree/file-link").c_str()));
  ASSERT_EQ(0, symlink("sub", dir.Join("tree/dir-link").c_str()));
  ASSERT_EQ(0, symlink("..", dir.Join("tree/loop").c_str()));
  ASSERT_EQ(0, symlink("missing", dir.Join("tree/dangling").c_str()));
  ASSERT_EQ(0, mkfifo(dir.Join("tree/fifo").c_str(), 0600));
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = dir.Join("tree/socket");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));

  std::map<std::string, Seen> seen = ListAll(dir.Join("tree"));
  close(sock);

  ASSERT_EQ(4u, seen.size()) << "only file.txt, .hidden, sub and file-link";
  EXPECT_FALSE(seen["file.txt"].is_directory);
  EXPECT_EQ(888743103, seen["file.txt"].last_write_utc);
  EXPECT_EQ(5u, seen["file.txt"].size);
  EXPECT_FALSE(seen[".hidden"].is_directory);
  EXPECT_EQ(0u, seen[".hidden"].size);
  EXPECT_TRUE(seen["sub"].is_directory);
  EXPECT_FALSE(seen["file-link"].is_directory) << "a link to a file is the file";
  EXPECT_EQ(1000000000, seen["file-link"].last_write_utc) << "the target's time";
  EXPECT_EQ(7u, seen["file-link"].size) << "the target's size";
}

TEST(DirectoryListing, EmptyDirectoryListsNothingButStarts) {
  ScopedTempDir dir;
  // The entries "." and ".." must not appear either, and ListAll itself checks that Start
  // succeeded.
  EXPECT_TRUE(ListAll(dir.path()).empty());
}

TEST(DirectoryListing, StartFails) {
  ScopedTempDir dir;
  WriteFile(dir.Join("file"), "x");
  platform::DirectoryListing listing;
  platform::DirectoryEntry entry;
  EXPECT_FALSE(listing.Start(dir.Join("missing")));
  EXPECT_FALSE(listing.Next(&entry)) << "a listing that did not start gives nothing";
  // A regular file and an empty text are refused just like a missing path.
  EXPECT_FALSE(listing.Start(dir.Join("file")));
  EXPECT_FALSE(listing.Start(""));
}

TEST(DirectoryListing, DirectoryTextOfAtMost255Characters) {
  ScopedTempDir dir;
  // Build a real directory whose text is exactly 255 characters, and one of 256.
  std::string path = dir.path();
  while (path.size() + 1 + 100 < platform::kMaxDirectoryText) path += "/" + std::string(99, 'd');
  // The loop stops with room for a separator and 1 to 100 more characters. A start of 20 grows to
  // 120 and 220, and then "/" and 34 letters make 255.
  path += "/" + std::string(platform::kMaxDirectoryText - path.size() - 1, 'e');
  ASSERT_EQ(platform::kMaxDirectoryText, path.size());
  WriteFile(path + "/f", "x");
  // A real directory one character longer, so its refusal below can only come from the length.
  WriteFile(path + "x/f", "x");
  EXPECT_EQ(1u, ListAll(path).size());

  platform::DirectoryListing listing;
  EXPECT_FALSE(listing.Start(path + "x")) << "256 characters, although it exists";
  // The limit applies to the text as given, not to the directory it names.
  EXPECT_FALSE(listing.Start(path + "/")) << "the same directory with a separator more";
}

TEST(DirectoryListing, RestartsAfterEnd) {
  ScopedTempDir dir;
  WriteFile(dir.Join("a"), "x");
  platform::DirectoryListing listing;
  platform::DirectoryEntry entry;
  // The second round must give the entry again, so no state of the finished listing may carry
  // over.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(listing.Start(dir.path()));
    ASSERT_TRUE(listing.Next(&entry));
    EXPECT_EQ("a", entry.name);
    EXPECT_FALSE(listing.Next(&entry));
    listing.End();
  }
}

TEST(DirectoryListing, LargeDirectoryEveryEntryOnceWithItsOwnTimeAndSize) {
  // Enough entries for several batches, of every kind, in one directory.
  ScopedTempDir dir;
  std::string tree = dir.Join("tree");
  std::map<std::string, Seen> expected;
  for (int i = 0; i < 700; ++i) {
    std::string name = "f" + std::to_string(i);
    // Time and size both follow from i, so an entry that got the values of its neighbour is
    // noticed: f50 has size 50 % 17 = 16 and f51 has 0.
    WriteFile(tree + "/" + name, std::string(static_cast<std::size_t>(i % 17), 'x'));
    SetMtime(tree + "/" + name, 1000000000 + i);
    expected[name] = {false, 1000000000 + i, static_cast<std::uint64_t>(i % 17)};
    // True for 14 values of i. Each adds a directory and a file link that are expected, and a
    // dangling link, a FIFO and a link to a directory that are not, so 700 + 14 + 14 = 728 entries
    // must come back.
    if (i % 50 == 0) {
      WriteFile(tree + "/d" + std::to_string(i) + "/inner", "");
      expected["d" + std::to_string(i)] = {true, 0, 0};
      ASSERT_EQ(0, symlink(name.c_str(), (tree + "/l" + std::to_string(i)).c_str()));
      expected["l" + std::to_string(i)] = expected[name];
      ASSERT_EQ(0, symlink("nowhere", (tree + "/x" + std::to_string(i)).c_str()));
      ASSERT_EQ(0, mkfifo((tree + "/p" + std::to_string(i)).c_str(), 0600));
      ASSERT_EQ(
          0, symlink(("d" + std::to_string(i)).c_str(), (tree + "/y" + std::to_string(i)).c_str()));
    }
  }
  for (int round = 0; round < 3; ++round) {
    std::map<std::string, Seen> seen = ListAll(tree);
    ASSERT_EQ(expected.size(), seen.size());
    for (const auto& [name, want] : expected) {
      // A missing name would get a zeroed entry here, which then fails the check of the time or,
      // for a directory, of is_directory.
      const Seen& got = seen[name];
      EXPECT_EQ(want.is_directory, got.is_directory) << name;
      // Time and size of a directory are not compared; the zeros stored for them above are only
      // fillers.
      if (want.is_directory) continue;
      EXPECT_EQ(want.last_write_utc, got.last_write_utc) << name;
      EXPECT_EQ(want.size, got.size) << name;
    }
  }
}
