// The byte-for-byte reader of the content check and of xcopy's read-back.

#include "platform/byte_compare.h"

#include <fcntl.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

using platform::ByteComparer;
using platform::Compared;

// The sizes below are built around this boundary. It is written out here by hand, so a reader with
// another chunk size would leave the cases valid but no longer testing its chunk edges.
constexpr std::size_t kChunk = 256 * 1024;  // the reader's chunk

struct Case {
  const char* name;
  std::string first;
  std::string second;
  std::uint64_t size;  ///< what both held when opened, or kToTheEnd
  Compared expected;
};

std::string Bytes(std::size_t count, char fill) { return std::string(count, fill); }

// Keeps the length and raises the last byte by one, so only a comparison of the contents can tell
// the two texts apart. The text must not be empty, because back() needs a last byte.
std::string WithLastChanged(std::string text) {
  text.back() = static_cast<char>(text.back() + 1);
  return text;
}

}  // namespace

TEST(ByteComparer, ComparesWhatItIsToldToCompare) {
  // Two full chunks and a rest of 7 bytes, 524,295 in all, so a difference in the last byte lies
  // in the third read.
  const std::string big = Bytes(2 * kChunk + 7, 'b');
  const Case cases[] = {
      {"both empty", "", "", ByteComparer::kToTheEnd, Compared::kEqual},
      {"equal over chunks", big, big, ByteComparer::kToTheEnd, Compared::kEqual},
      {"the last byte of a later chunk", big, WithLastChanged(big), ByteComparer::kToTheEnd,
       Compared::kDiffers},
      {"the second longer by a byte", big, big + "x", ByteComparer::kToTheEnd, Compared::kDiffers},
      {"the first longer at a chunk's end", Bytes(kChunk + 1, 'c'), Bytes(kChunk, 'c'),
       ByteComparer::kToTheEnd, Compared::kDiffers},
      {"equal up to the size given", big + "x", big + "y", big.size(), Compared::kEqual},
      {"one ends before the size given", big, big.substr(0, big.size() - 1), big.size(),
       Compared::kDiffers},
      {"both end before the size given", big, big, big.size() + 1, Compared::kDiffers},
      {"size zero", "a", "b", 0, Compared::kEqual},
  };
  ScopedTempDir dir;
  // Anything the reader kept from one pair would show as a wrong result for a later one.
  ByteComparer comparer;  // one reader for every pair
  for (const Case& c : cases) {
    WriteFile(dir.Join("first"), c.first);
    WriteFile(dir.Join("second"), c.second);
    platform::Descriptor first(open(dir.Join("first").c_str(), O_RDONLY | O_CLOEXEC));
    platform::Descriptor second(open(dir.Join("second").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(first.valid() && second.valid());
    std::atomic<std::uint64_t> read{0};
    EXPECT_EQ(c.expected, comparer.Compare(first, second, c.size, &read)) << c.name;
    // Only an equal pair compared to its end must have been read whole: for the pair over several
    // chunks that is 2 * 524,295 = 1,048,590 bytes. A difference may end the reading sooner.
    if (c.expected == Compared::kEqual && c.size == ByteComparer::kToTheEnd) {
      EXPECT_EQ(c.first.size() + c.second.size(), read.load()) << c.name;
    }
  }
}

TEST(ByteComparer, TellsWhichSideCouldNotBeRead) {
  ScopedTempDir dir;
  WriteFile(dir.Join("file"), "content");
  platform::Descriptor file(open(dir.Join("file").c_str(), O_RDONLY | O_CLOEXEC));
  // A directory opens, but reading it fails (EISDIR).
  platform::Descriptor directory(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A descriptor of its own starts at offset 0, however far the first comparison read the other
  // one.
  platform::Descriptor file_again(open(dir.Join("file").c_str(), O_RDONLY | O_CLOEXEC));
  ByteComparer comparer;
  EXPECT_EQ(Compared::kFirstUnreadable, comparer.Compare(directory, file, ByteComparer::kToTheEnd));
  EXPECT_EQ(Compared::kSecondUnreadable,
            comparer.Compare(file_again, directory, ByteComparer::kToTheEnd));
}
