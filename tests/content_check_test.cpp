// The content check on real trees: a byte flipped in one file of 10,000 is
// found, equal trees give nothing, and pairs whose times differ are not read.

#include "engine/content_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/catalog.h"
#include "tests/support/scripted_operator.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr std::int64_t kTime = 1700000000;

std::string Content(int i) { return "file " + std::to_string(i) + std::string(i % 700, 'x'); }

// The same files on both sides, with the same times.
void MakeTwins(const ScopedTempDir& dir, int count) {
  for (int i = 0; i < count; ++i) {
    std::string relative = "d" + std::to_string(i % 37) + "/f" + std::to_string(i);
    for (const char* side : {"sender/", "recipient/"}) {
      WriteFile(dir.Join(side + relative), Content(i));
      SetMtime(dir.Join(side + relative), kTime);
    }
  }
}

std::vector<EqualPair> Pairs(const ScopedTempDir& dir) {
  ScriptedOperator ops;
  for (const char* side : {"sender", "recipient"}) {
    std::string pattern = dir.Join(side) + "/*";
    BuildCatalog(ops, dir.Join(std::string(side) + ".cat").c_str(), pattern.c_str());
  }
  std::vector<EqualPair> pairs;
  EXPECT_TRUE(FindEqualPairs(dir.Join("sender.cat"), dir.Join("sender"), dir.Join("recipient.cat"),
                             dir.Join("recipient"), platform::TimeResolution::kExact, &pairs));
  return pairs;
}

ContentCheckResult Check(const ScopedTempDir& dir, const std::vector<EqualPair>& pairs) {
  std::uint64_t last_read = 0;
  std::uint64_t last_total = 0;
  ContentCheckResult result =
      CheckContents(dir.Join("sender"), dir.Join("recipient"), pairs, kWorkersForThisMachine,
                    [&](std::uint64_t read, std::uint64_t total) {
                      EXPECT_GE(read, last_read);
                      last_read = read;
                      last_total = total;
                    });
  EXPECT_EQ(result.bytes_read, last_read);
  // Reading stops at a difference; equal pairs are read whole.
  if (result.differing.empty()) {
    EXPECT_EQ(last_total, last_read);
  }
  return result;
}

TEST(ContentCheck, FlippedByteInOneFileOfTenThousand) {
  ScopedTempDir dir;
  MakeTwins(dir, 10000);
  std::vector<EqualPair> pairs = Pairs(dir);
  ASSERT_EQ(10000u, pairs.size());

  ContentCheckResult equal = Check(dir, pairs);
  EXPECT_TRUE(equal.differing.empty());
  EXPECT_TRUE(equal.unreadable.empty());
  EXPECT_FALSE(equal.stopped);

  // Same size, same time: only reading the bytes tells.
  std::string flipped = Content(4321);
  flipped[flipped.size() / 2] ^= 0x01;
  std::string path = dir.Join("recipient/d" + std::to_string(4321 % 37) + "/f4321");
  WriteFile(path, flipped);
  SetMtime(path, kTime);
  ContentCheckResult found = Check(dir, Pairs(dir));
  EXPECT_EQ(std::vector<std::string>{"d29/f4321"}, found.differing);
  EXPECT_TRUE(found.unreadable.empty());
}

TEST(ContentCheck, OnlyPairsTheCatalogsCallEqual) {
  ScopedTempDir dir;
  MakeTwins(dir, 4);
  // A newer recipient file is a differing pair, and a file of one side alone no pair.
  SetMtime(dir.Join("recipient/d1/f1"), kTime + 60);
  WriteFile(dir.Join("sender/only"), "s");
  // A shorter file with the same time differs.
  WriteFile(dir.Join("recipient/d2/f2"), "file");
  SetMtime(dir.Join("recipient/d2/f2"), kTime);
  std::vector<EqualPair> pairs = Pairs(dir);
  std::vector<std::string> relatives;
  for (const EqualPair& pair : pairs) relatives.push_back(pair.relative);
  std::sort(relatives.begin(), relatives.end());
  EXPECT_EQ((std::vector<std::string>{"d0/f0", "d2/f2", "d3/f3"}), relatives);
  EXPECT_EQ(std::vector<std::string>{"d2/f2"}, Check(dir, pairs).differing);
}

TEST(ContentCheck, FileGoneSinceTheCatalogIsNamed) {
  ScopedTempDir dir;
  MakeTwins(dir, 2);
  std::vector<EqualPair> pairs = Pairs(dir);
  ASSERT_EQ(0, std::remove(dir.Join("recipient/d1/f1").c_str()));
  ContentCheckResult result =
      CheckContents(dir.Join("sender"), dir.Join("recipient"), pairs, 1, nullptr);
  ASSERT_EQ(1u, result.unreadable.size());
  EXPECT_EQ(dir.Join("recipient/d1/f1"), result.unreadable[0].first);
  EXPECT_TRUE(result.differing.empty());
}

// The catalogs read as the workers go find the same pairs as read whole: each
// pair that differs among many equal ones in deep directories of long UTF-8
// names, in sender catalog order, and a path whose end the fill took makes
// one pair, not two.
TEST(ContentCheck, PairsReadFromTheCatalogsAsTheyGo) {
  ScopedTempDir dir;
  const std::string long_name = "Überweisungen und Verträge für das Jahr — ";
  std::vector<std::string> relatives;
  for (int i = 0; i < 3000; ++i) {
    std::string relative;
    for (int level = 0; level < i % 4; ++level)
      relative += "Ordner " + std::to_string((i / 7 + level) % 5) + " ñ/";
    relative += (i % 3 ? long_name : std::string("f ")) + std::to_string(i) + ".txt";
    relatives.push_back(relative);
  }
  relatives.push_back("tail#");
  relatives.push_back("tail");
  for (std::size_t i = 0; i < relatives.size(); ++i) {
    for (const char* side : {"sender/", "recipient/"}) {
      std::string content = Content(static_cast<int>(i));
      if (std::string(side) == "recipient/" && i % 997 == 13) content.back() ^= 0x01;
      WriteFile(dir.Join(side + relatives[i]), content);
      SetMtime(dir.Join(side + relatives[i]), kTime);
    }
  }
  std::vector<EqualPair> pairs = Pairs(dir);
  ContentCheckResult whole = Check(dir, pairs);
  EXPECT_EQ(3001u, pairs.size());
  std::vector<std::string> expected;
  for (const EqualPair& pair : pairs) {
    std::size_t i =
        std::find(relatives.begin(), relatives.end(), pair.relative) - relatives.begin();
    if (i < relatives.size() && i % 997 == 13) expected.push_back(pair.relative);
  }
  EXPECT_EQ(3u, expected.size());
  EXPECT_EQ(expected, whole.differing);

  for (unsigned workers : {1u, 3u, kWorkersForThisMachine}) {
    SCOPED_TRACE(workers);
    std::uint64_t count = 0;
    std::uint64_t last_total = 0;
    ContentCheckResult streamed;
    ASSERT_TRUE(CheckEqualPairs(
        dir.Join("sender.cat"), dir.Join("sender"), dir.Join("recipient.cat"),
        dir.Join("recipient"), platform::TimeResolution::kExact, workers,
        [&](std::uint64_t, std::uint64_t total) { last_total = total; }, nullptr, &count,
        &streamed));
    EXPECT_EQ(pairs.size(), count);
    EXPECT_EQ(expected, streamed.differing);
    EXPECT_TRUE(streamed.unreadable.empty());
    EXPECT_FALSE(streamed.stopped);
    std::uint64_t total = 0;
    for (const EqualPair& pair : pairs) total += pair.sender_size + pair.recipient_size;
    EXPECT_EQ(total, last_total);
  }
}

}  // namespace
