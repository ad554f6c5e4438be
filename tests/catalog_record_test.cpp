// The record at the edges of its fields: what the writer lays down, byte for
// byte, and what the reader takes back; the tree walk's fields against the
// scanner's.
#include "engine/catalog_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "engine/catalog.h"
#include "engine/tree_files.h"
#include "tests/support/scripted_operator.h"
#include "tests/support/temp_dir.h"

namespace {

// The buffer starts as NUL bytes, so a byte the writer left untouched would differ from the
// expected text, which holds no NUL. The offset defaults to zero, which leaves the time in UTC.
std::string Written(std::int64_t utc, std::uint64_t size, const std::string& directory,
                    const std::string& name, std::int64_t offset = 0) {
  RecordFieldWriter fields(offset);
  std::string record(kCatalogRecordSize, '\0');
  WriteRecord(record.data(), fields, utc, size, directory, name);
  return record;
}

// The '#' characters that pad a path of the given length to the full field; Fill(4) is 256 of
// them. The argument must not exceed the field length, because the unsigned subtraction would
// wrap.
std::string Fill(std::size_t used) { return std::string(kPathFieldLength - used, '#'); }

TEST(CatalogRecord, EdgesWrittenByteForByteAndReadBack) {
  // With 250 characters the two separators and a name of 7 or 8 characters give paths of 259 and
  // 260 (1 + 250 + 1 + 8), just below and exactly at the field's length.
  const std::string d250(250, 'd');
  const std::string d100(100, 'e');
  struct Case {
    const char* what;
    std::int64_t utc;
    // Seconds added to the UTC time before the date is worked out. 915148800 is midnight on
    // 01.01.1999, so 1800 seconds before it with an offset of 3600 is recorded as 00:30:00 on that
    // day. The range limit applies after the addition: the last second of 9999 plus an hour stays
    // where it was.
    std::int64_t offset;
    std::uint64_t size;
    std::string directory;
    std::string name;
    std::string record;     ///< the whole record as written
    std::string path_read;  ///< the path as a reader takes it
  } cases[] = {
      {"the epoch", 0, 0, 0, "/t", "a", "01.01.1970\t00:00:00\t0000000000\t/t/a" + Fill(4) + "\r\n",
       "/t/a"},
      {"a second before the epoch", -1, 0, 1, "/t", "a",
       "31.12.1969\t23:59:59\t0000000001\t/t/a" + Fill(4) + "\r\n", "/t/a"},
      {"the first recordable second", -30610224000, 0, 7, "/t", "a",
       "01.01.1000\t00:00:00\t0000000007\t/t/a" + Fill(4) + "\r\n", "/t/a"},
      {"before it, clamped", -62135596800, 0, 7, "/t", "a",
       "01.01.1000\t00:00:00\t0000000007\t/t/a" + Fill(4) + "\r\n", "/t/a"},
      {"the last recordable second", 253402300799, 0, 7, "/t", "a",
       "31.12.9999\t23:59:59\t0000000007\t/t/a" + Fill(4) + "\r\n", "/t/a"},
      {"after it, clamped", 253402300800 + 86400 * 400, 0, 7, "/t", "a",
       "31.12.9999\t23:59:59\t0000000007\t/t/a" + Fill(4) + "\r\n", "/t/a"},
      {"the offset clamps too", 253402300799, 3600, 7, "/t", "a",
       "31.12.9999\t23:59:59\t0000000007\t/t/a" + Fill(4) + "\r\n", "/t/a"},
      {"a leap day", 951782400 + 3723, 0, 9, "/t", "a",
       "29.02.2000\t01:02:03\t0000000009\t/t/a" + Fill(4) + "\r\n", "/t/a"},
      {"the offset carries into the next year", 915148800 - 1800, 3600, 9, "/t", "a",
       "01.01.1999\t00:30:00\t0000000009\t/t/a" + Fill(4) + "\r\n", "/t/a"},
      {"a negative offset back into the old year", 915148800 + 60, -3600, 9, "/t", "a",
       "31.12.1998\t23:01:00\t0000000009\t/t/a" + Fill(4) + "\r\n", "/t/a"},
      {"4 GiB", 0, 0, 4294967296, "/t", "a",
       "01.01.1970\t00:00:00\t4294967296\t/t/a" + Fill(4) + "\r\n", "/t/a"},
      {"ten digits", 0, 0, 9999999999, "/t", "a",
       "01.01.1970\t00:00:00\t9999999999\t/t/a" + Fill(4) + "\r\n", "/t/a"},
      {"eleven digits, clamped", 0, 0, 10000000000, "/t", "a",
       "01.01.1970\t00:00:00\t9999999999\t/t/a" + Fill(4) + "\r\n", "/t/a"},
      {"the largest size, clamped", 0, 0, UINT64_MAX, "/t", "a",
       "01.01.1970\t00:00:00\t9999999999\t/t/a" + Fill(4) + "\r\n", "/t/a"},
      {"a path of 259 characters", 0, 0, 0, "/" + d250, "1234567",
       "01.01.1970\t00:00:00\t0000000000\t/" + d250 + "/1234567#\r\n", "/" + d250 + "/1234567"},
      {"a path of 260 characters, no fill", 0, 0, 0, "/" + d250, "12345678",
       "01.01.1970\t00:00:00\t0000000000\t/" + d250 + "/12345678\r\n", "/" + d250 + "/12345678"},
      {"a directory ending in a separator", 0, 0, 0, "/", "a",
       "01.01.1970\t00:00:00\t0000000000\t//a" + Fill(3) + "\r\n", "//a"},
      {"a '#' inside a name survives", 0, 0, 0, "/t", "a#b",
       "01.01.1970\t00:00:00\t0000000000\t/t/a#b" + Fill(6) + "\r\n", "/t/a#b"},
      {"a name ending in '#' loses it", 0, 0, 0, "/t", "a##",
       "01.01.1970\t00:00:00\t0000000000\t/t/a##" + Fill(6) + "\r\n", "/t/a"},
      {"a full path ending in '#' loses it too", 0, 0, 0, "/" + d250, "123456#",
       "01.01.1970\t00:00:00\t0000000000\t/" + d250 + "/123456##\r\n", "/" + d250 + "/123456"},
      {"a long directory, a short name", 0, 0, 0, "/" + d100, "x",
       "01.01.1970\t00:00:00\t0000000000\t/" + d100 + "/x" + Fill(103) + "\r\n", "/" + d100 + "/x"},
  };
  for (const Case& c : cases) {
    std::string record = Written(c.utc, c.size, c.directory, c.name, c.offset);
    // This checks the table itself: a wrong Fill count in a row stops the test here instead of
    // showing up as a writer error below.
    ASSERT_EQ(kCatalogRecordSize, c.record.size()) << c.what;
    EXPECT_EQ(c.record, record) << c.what;
    CatalogRecordView view = ParseCatalogRecord(record.data(), record.size());
    // The expected fields are cut from the table's text by the layout constants, so the parser is
    // checked against the format and not against its own result.
    EXPECT_EQ(c.record.substr(kDateOffset, kDateLength), view.date) << c.what;
    EXPECT_EQ(c.record.substr(kTimeOffset, kTimeLength), view.time) << c.what;
    EXPECT_EQ(c.record.substr(kSizeOffset, kSizeLength), view.size) << c.what;
    // Trailing '#' characters cannot be told from the fill, so the reader drops them all: the name
    // "a##" is written in full but comes back as "a". That is why the path has its own column in
    // the table.
    EXPECT_EQ(c.path_read, view.path) << c.what;
    // RecordPath gives the path before padding and without the reader's trimming, so it is held
    // against the raw bytes of the record. It joins with a separator even after "/", which gives
    // "//a".
    EXPECT_EQ(RecordPath(c.directory, c.name),
              record.substr(kPathOffset, RecordPath(c.directory, c.name).size()))
        << c.what;
  }
}

// Date, time and size with their tabs take 31 bytes (10 + 1 + 8 + 1 + 10 + 1). A length of 33
// therefore leaves two characters of path, "/t", and a length of 40 holds the seven of "/t/name"
// and two fill characters, which are trimmed.
TEST(CatalogRecord, ShortReadsGiveWhatTheyHold) {
  std::string record = Written(0, 42, "/t", "name");
  struct Case {
    std::size_t length;
    const char* date;
    const char* time;
    const char* size;
    const char* path;
  } cases[] = {
      {0, "", "", "", ""},
      {5, "01.01", "", "", ""},
      {15, "01.01.1970", "00:0", "", ""},
      {25, "01.01.1970", "00:00:00", "00000", ""},
      {33, "01.01.1970", "00:00:00", "0000000042", "/t"},
      {40, "01.01.1970", "00:00:00", "0000000042", "/t/name"},
      {kCatalogRecordSize - 1, "01.01.1970", "00:00:00", "0000000042", "/t/name"},
  };
  for (const Case& c : cases) {
    // The whole record is in memory and only the length is cut, so a parser that read past the
    // length would return fuller fields and fail the comparison.
    CatalogRecordView view = ParseCatalogRecord(record.data(), c.length);
    EXPECT_EQ(c.date, view.date) << c.length;
    EXPECT_EQ(c.time, view.time) << c.length;
    EXPECT_EQ(c.size, view.size) << c.length;
    EXPECT_EQ(c.path, view.path) << c.length;
  }
}

// The reader's seconds are the writer's: a two-second comparison must not see
// a day between the last of February and the first of March that the writer
// does not.
TEST(CatalogRecord, ReaderCountsTheWritersCalendar) {
  // The first and last second the record can express, the same limits at which the table above
  // clamps. Outside them the time read back would not equal the time written.
  constexpr std::int64_t kFirst = -30610224000;
  constexpr std::int64_t kLast = 253402300799;
  // A fixed seed gives the same 20000 instants on each run, so a failure can be repeated.
  std::uint64_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    // A linear congruential step; it relies on unsigned arithmetic wrapping at 64 bits.
    state = state * 6364136223846793005u + 1442695040888963407u;
    // The low bits of such a generator repeat after short periods, so the lowest 11 are dropped.
    // The remainder runs from 0 to kLast - kFirst, so both ends of the range can come up.
    std::int64_t utc = kFirst + static_cast<std::int64_t>((state >> 11) % (kLast - kFirst + 1));
    std::string record = Written(utc, 0, "/t", "a");
    CatalogRecordView view = ParseCatalogRecord(record.data(), record.size());
    ASSERT_EQ(utc, SecondsOf(view.date, view.time)) << view.date << " " << view.time;
  }
  // Instants the random draw could miss: both limits, the epoch, 29.02.2000 and the day after it,
  // and 01.03.1900, in a century year without a leap day.
  for (std::int64_t utc : {kFirst, kLast, std::int64_t{0}, std::int64_t{951782400},
                           std::int64_t{951868800}, std::int64_t{-2203891200}}) {
    std::string record = Written(utc, 0, "/t", "a");
    CatalogRecordView view = ParseCatalogRecord(record.data(), record.size());
    EXPECT_EQ(utc, SecondsOf(view.date, view.time)) << view.date << " " << view.time;
  }
}

// The copy and delete programs' reports show a file's fields as its catalog
// record holds them, also where the record clamps.
TEST(CatalogRecord, TreeWalkFieldsAreTheCatalogsFields) {
  setenv("TZ", "UTC", 1);
  tzset();
  // Only a file system with 64-bit times keeps years beyond four digits; tmpfs does.
  ScopedTempDir dir;
  if (access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "skipped: /dev/shm is not writable here";
  std::string tree = "/dev/shm/velmar-record-" + std::to_string(getpid());
  struct Case {
    const char* name;
    std::int64_t utc;
    off_t size;
  } cases[] = {
      {"late", 253402300800 + 86400 * 400, 0},
      {"early", -62135596800, 1},
      {"ordinary", 915148800, 10000000000LL},
      {"sub/leap", 951782400, 3},
  };
  for (const Case& c : cases) {
    WriteFile(tree + "/" + c.name, "");
    ASSERT_EQ(0, truncate((tree + "/" + c.name).c_str(), c.size));  // sparse: takes no room
    SetMtime(tree + "/" + c.name, c.utc);
  }
  struct stat st;
  if (stat((tree + "/late").c_str(), &st) != 0 || st.st_mtime <= 253402300799) {
    std::system(("rm -rf " + tree).c_str());
    GTEST_SKIP() << "no file system here keeps years beyond four digits";
  }
  ScriptedOperator ops;
  ops.checked[kSubdirectoriesBox] = true;
  std::string catalog = dir.Join("c");
  std::string pattern = tree + "/*";
  unsigned count = BuildCatalog(ops, catalog.c_str(), pattern.c_str());
  std::map<std::string, std::string> from_catalog;
  std::string content = ReadFile(catalog);
  for (std::size_t at = 0; at + kCatalogRecordSize <= content.size(); at += kCatalogRecordSize) {
    CatalogRecordView view = ParseCatalogRecord(content.data() + at, kCatalogRecordSize);
    from_catalog[std::string(view.path.substr(tree.size() + 1))] =
        std::string(content.data() + at, kPathOffset);
  }
  std::map<std::string, std::string> from_walk;
  ForEachFileBelow(tree, [&](std::string_view relative, const FileFields& fields) {
    from_walk[std::string(relative)] = std::string(fields.date) + "\t" + std::string(fields.time) +
                                       "\t" + std::string(fields.size) + "\t";
  });
  std::system(("rm -rf " + tree).c_str());
  EXPECT_EQ(4u, count);
  EXPECT_EQ(from_catalog, from_walk);
  EXPECT_EQ("31.12.9999\t23:59:59\t0000000000\t", from_walk["late"]);
  EXPECT_EQ("01.01.1000\t00:00:00\t0000000001\t", from_walk["early"]);
  EXPECT_EQ("01.01.1999\t00:00:00\t9999999999\t", from_walk["ordinary"]);
}

}  // namespace
