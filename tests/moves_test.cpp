// The search for moved files on catalogs written by hand: times on a
// recipient that keeps them to 2 s, what the mirror would never remove.

#include "engine/moves.h"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

// Builds one catalog line by hand: tab-separated fields ended by CRLF, with the path cut or filled
// with '#' to exactly 260 characters, so a 30-character path gets 230 of them. The date is the
// same in every record, so two records differ in time only by the time of day.
std::string Record(const std::string& time, const std::string& size, const std::string& path) {
  std::string field = path.substr(0, 260);
  field.resize(260, '#');
  return "01.01.2020\t" + time + "\t" + size + "\t" + field + "\r\n";
}

struct File {
  // Relative to the root of its side; the full path is put together in the loop below.
  const char* relative;
  // Goes into the catalog record only; the file on disk is not given this time.
  const char* time;
  const char* content;
};

TEST(FindMoves, TimesSizesAndPlacesThatMakeAMove) {
  using platform::TimeResolution;
  struct Case {
    const char* name;
    // Decides how far two times may differ: 10:00:01 against 10:00:00 is a move with kTwoSeconds
    // but not with kExact, and 10:00:02 is none even with kTwoSeconds.
    TimeResolution resolution;
    File sender;
    File recipient;
    // Directories relative to the sender's root; with "gap" here, gap/a is no partner although its
    // time, size and bytes match.
    std::vector<std::string> unlisted_sender;
    bool moved;
  } cases[] = {
      {"same time",
       TimeResolution::kExact,
       {"new/a", "10:00:00", "abc"},
       {"a", "10:00:00", "abc"},
       {},
       true},
      {"a second apart",
       TimeResolution::kExact,
       {"new/a", "10:00:01", "abc"},
       {"a", "10:00:00", "abc"},
       {},
       false},
      {"a second apart on FAT",
       TimeResolution::kTwoSeconds,
       {"new/a", "10:00:01", "abc"},
       {"a", "10:00:00", "abc"},
       {},
       true},
      {"two seconds apart on FAT",
       TimeResolution::kTwoSeconds,
       {"new/a", "10:00:02", "abc"},
       {"a", "10:00:00", "abc"},
       {},
       false},
      {"look-alike",
       TimeResolution::kExact,
       {"new/a", "10:00:00", "abc"},
       {"a", "10:00:00", "abd"},
       {},
       false},
      {"below a sender directory not listed",
       TimeResolution::kExact,
       {"new/a", "10:00:00", "abc"},
       {"gap/a", "10:00:00", "abc"},
       {"gap"},
       false},
      {"the recipient's pattern file",
       TimeResolution::kExact,
       {"new/.velmarignore", "10:00:00", "*.tmp"},
       {".velmarignore", "10:00:00", "*.tmp"},
       {},
       false},
      {"empty",
       TimeResolution::kExact,
       {"new/a", "10:00:00", ""},
       {"a", "10:00:00", ""},
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that no file of an earlier one can become a partner.
    ScopedTempDir tmp;
    MoveSearch search;
    search.sender_root = tmp.Join("work");
    search.recipient_root = tmp.Join("stick");
    search.sender_catalog = tmp.Join("Liste1.txt");
    search.recipient_catalog = tmp.Join("Liste2.txt");
    search.resolution = c.resolution;
    search.unlisted_sender = c.unlisted_sender;
    std::string sender_catalog;
    std::string recipient_catalog;
    // The catalogs are passed by pointer, so the records added here land in the two strings
    // declared above.
    for (const auto& [root, file, catalog] :
         {std::tuple{search.sender_root, c.sender, &sender_catalog},
          std::tuple{search.recipient_root, c.recipient, &recipient_catalog}}) {
      std::string path = root + "/" + file.relative;
      WriteFile(path, file.content);
      // The size is filled with zeros to ten digits: "abc" gives 0000000003, an empty file ten
      // zeros.
      std::string size = std::to_string(std::string(file.content).size());
      *catalog += Record(file.time, std::string(10 - size.size(), '0') + size, path);
    }
    // A file both have is no candidate on either side.
    for (const auto& [root, catalog] : {std::pair{search.sender_root, &sender_catalog},
                                        std::pair{search.recipient_root, &recipient_catalog}}) {
      // Same bytes, size and time as new/a in the "same time" case, so it would be a second
      // partner there if shared paths were not left out.
      WriteFile(root + "/both", "abc");
      *catalog += Record("10:00:00", "0000000003", root + "/both");
    }
    WriteFile(search.sender_catalog, sender_catalog);
    WriteFile(search.recipient_catalog, recipient_catalog);
    FoundMoves moves;
    ASSERT_TRUE(FindMoves(search, &moves));
    // Looked up by the sender's new path; the answer is the recipient's old path, or null when no
    // move was found.
    const std::string* from = moves.From(c.sender.relative);
    EXPECT_EQ(c.moved, from != nullptr);
    if (from) {
      EXPECT_EQ(c.recipient.relative, *from);
    }
    // The total also catches a pair that the lookups by name would miss.
    EXPECT_EQ(c.moved ? 1u : 0u, moves.size());
    EXPECT_EQ(nullptr, moves.From("both"));
  }
}

TEST(FindMoves, AnUnreadableCatalogFindsNothing) {
  ScopedTempDir tmp;
  MoveSearch search;
  search.sender_root = tmp.Join("work");
  search.recipient_root = tmp.Join("stick");
  // Neither catalog is ever written, so the search has to report failure and leave the result
  // empty.
  search.sender_catalog = tmp.Join("missing1.txt");
  search.recipient_catalog = tmp.Join("missing2.txt");
  FoundMoves moves;
  EXPECT_FALSE(FindMoves(search, &moves));
  EXPECT_EQ(0u, moves.size());
}

}  // namespace
