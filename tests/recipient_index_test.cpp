// The recipient index against the search it stands for (the first record of
// the catalog with an equal relative path): present and absent paths, names
// and directories that share their beginnings, a directory whose records lie
// in several runs, long paths and a catalog of many long directory texts.
#include "engine/recipient_index.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

constexpr char kRoot[] = "/r";

struct Fields {
  std::string date, time, size;
};

/// A catalog written record by record, and the first fields of each path.
class Catalog {
 public:
  /// A record of `relative` below the root, its fields made from its number.
  void Add(const std::string& relative) { AddPath(std::string(kRoot) + "/" + relative, relative); }

  /// A record of `path` as it stands; `relative` is what the index takes.
  void AddPath(const std::string& path, const std::string& relative) {
    std::size_t n = records_.size() / kCatalogRecordSize;
    char date[32], time[32], size[32];
    std::snprintf(date, sizeof date, "%02zu.%02zu.%04zu", n % 28 + 1, n % 12 + 1, 1990 + n % 30);
    std::snprintf(time, sizeof time, "%02zu:%02zu:%02zu", n % 24, n % 60, (n * 7) % 60);
    std::snprintf(size, sizeof size, "%010zu", n * 31);
    std::string field = path.substr(0, kPathFieldLength);
    field.resize(kPathFieldLength, kPathFill);
    records_ += std::string(date) + "\t" + time + "\t" + size + "\t" + field + "\r\n";
    if (!relative.empty()) first_.emplace(relative, Fields{date, time, size});
  }

  const std::map<std::string, Fields>& first() const { return first_; }

  /// Writes the catalog to `file` and reads it into `index` as a pass does.
  void Index(const std::string& file, CatalogReader* reader, RecipientIndex* index,
             const CatalogGaps* gaps = nullptr) const {
    WriteFile(file, records_);
    ASSERT_TRUE(reader->Open(file.c_str()));
    WrittenPaths written(gaps);
    const char* bytes = nullptr;
    for (std::uint64_t number = 0;; ++number) {
      std::size_t length = reader->Next(&bytes);
      if (length == 0) break;
      CatalogRecordView record = ParseCatalogRecord(bytes, length);
      record.path = written.Of(number, record.path);
      std::string_view relative = RelativePath(record, kRoot);
      if (!relative.empty()) index->Add(number, relative);
    }
    ASSERT_FALSE(reader->failed());
    ASSERT_FALSE(index->full());
  }

 private:
  std::string records_;
  std::map<std::string, Fields> first_;
};

void ExpectFound(RecipientIndex& index, const std::string& relative, const Fields& fields) {
  RecipientIndex::Entry entry;
  ASSERT_TRUE(index.Find(relative, &entry)) << relative;
  EXPECT_EQ(fields.date, entry.date) << relative;
  EXPECT_EQ(fields.time, entry.time) << relative;
  EXPECT_EQ(fields.size, entry.size) << relative;
  EXPECT_EQ(relative, entry.relative);
}

TEST(RecipientIndex, FindsTheFirstRecordOfAPathAndNoOtherPath) {
  ScopedTempDir dir;
  Catalog catalog;
  for (const char* relative : {"x", "a/b/name", "a/b/name2", "a/b", "a/bb/name", "c/name"})
    catalog.Add(relative);
  catalog.AddPath("/r//x", "/x");  // a root with a separator after it
  catalog.AddPath("/r/", "");      // too short to name a file
  catalog.Add("a/b/late");         // the directory again, after others
  catalog.Add("a/b/name");         // a later record of a path already kept
  std::string long_name(kPathFieldLength - std::string("/r/a/b/").size(), 'n');
  catalog.Add("a/b/" + long_name);  // fills the path field
  CatalogGaps gaps;
  // A name that ends in the fill character, as the scan noted it.
  std::size_t fill_record = 11;
  catalog.Add("c/end#");
  gaps.fill_ended.push_back({fill_record, "/r/c/end#"});
  catalog.Add("c/other");

  CatalogReader reader;
  RecipientIndex index(reader, kRoot, &gaps);
  catalog.Index(dir.Join("liste2.txt"), &reader, &index, &gaps);
  // Looked up away from the catalog's order, and each directory more than once.
  std::vector<std::string> order;
  for (const auto& [relative, fields] : catalog.first()) order.push_back(relative);
  for (std::size_t round = 0; round < 2; ++round) {
    for (const std::string& relative : order)
      ExpectFound(index, relative, catalog.first().at(relative));
    std::reverse(order.begin(), order.end());
  }
  RecipientIndex::Entry entry;
  for (const char* absent : {"a/b/nam", "a/b/name3", "a/x", "b/name", "A/b/name", "a/b/", "a/",
                             "/a/b/name", "a//b/name", "c/end", "end#", "name", "xx"}) {
    EXPECT_FALSE(index.Find(absent, &entry)) << absent;
    EXPECT_FALSE(reader.failed());
  }
  // The first record's fields, not the later one's.
  ExpectFound(index, "a/b/name", catalog.first().at("a/b/name"));
}

TEST(RecipientIndex, ManyLongDirectoriesInRunsMatchTheSearch) {
  ScopedTempDir dir;
  std::mt19937 random(7);
  std::vector<std::string> directories;
  for (int d = 0; d < 400; ++d) {
    // About 80 KB of directory texts: more than one block of them.
    std::string text = "d" + std::to_string(d) + "/" + std::string(180 + random() % 40, 'p');
    if (d % 5 == 0) text = directories.empty() ? "top" : directories.back() + "/s";
    if (text.size() > 230) text.resize(230);
    directories.push_back(text);
  }
  Catalog catalog;
  std::vector<std::string> absent;
  // Runs of a few records each, a directory coming back now and then.
  for (int run = 0; run < 1200; ++run) {
    const std::string& in = directories[random() % directories.size()];
    for (unsigned f = random() % 6; f > 0; --f) {
      std::string name = "f" + std::to_string(random() % 12);
      catalog.Add(in + "/" + name);
      absent.push_back(in + "/" + name + "x");
      absent.push_back(in + "x/" + name);
    }
  }
  CatalogReader reader;
  RecipientIndex index(reader, kRoot, nullptr);
  catalog.Index(dir.Join("liste2.txt"), &reader, &index);
  std::vector<std::string> order;
  for (const auto& [relative, fields] : catalog.first()) order.push_back(relative);
  std::shuffle(order.begin(), order.end(), random);
  for (const std::string& relative : order)
    ExpectFound(index, relative, catalog.first().at(relative));
  RecipientIndex::Entry entry;
  for (const std::string& relative : absent) {
    if (catalog.first().count(relative)) continue;
    EXPECT_FALSE(index.Find(relative, &entry)) << relative;
  }
  EXPECT_FALSE(reader.failed());
}

}  // namespace
