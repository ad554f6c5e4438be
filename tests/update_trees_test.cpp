// Whole updates of random trees of long UTF-8 names with blanks, six levels
// deep: the recipient ends as a correct update leaves it, however the
// listings and the recipient's records are held on the way.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/sync_world.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kTime = 1700000000;

const char* const kWords[] = {"Überweisungen", "Verträge für Jürgen",
                              "ñandú rosé",    "Ärger — Öl",
                              "日本語の名前",  "a b  c",
                              "x#y",           "plain"};

/// A random relative path below a directory chain of up to six levels,
/// within `most` bytes.
std::string RandomPath(std::mt19937& random, std::size_t most) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  std::string path;
  for (std::size_t level = pick(7); level > 0; --level) {
    std::string name = std::string(kWords[pick(std::size(kWords))]) + " " +
                       kWords[pick(std::size(kWords))] + " " + std::to_string(pick(3));
    if (path.size() + name.size() + 40 > most) break;
    path += name + "/";
  }
  return path + kWords[pick(std::size(kWords))] + " " + kWords[pick(std::size(kWords))] + " " +
         std::to_string(random() % 100000) + (pick(6) == 0 ? "#" : ".txt");
}

TEST(UpdateTrees, RandomTreesOfLongUtf8NamesEndAsTheUpdateMustLeaveThem) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(seed);
    SyncWorld world;
    std::mt19937 random(seed);
    std::size_t room = 250 - std::max(world.Work().size(), world.Stick().size());
    std::map<std::string, FileState> expected;
    for (int i = 0; i < 1000; ++i) {
      std::string relative = RandomPath(random, room);
      if (expected.count(relative) || fs::exists(world.Work(relative))) continue;
      std::string sender = "sender " + relative + std::string(random() % 300, 's');
      std::string recipient = "recipient " + relative + std::string(random() % 300, 'r');
      switch (random() % 6) {
        case 0:  // the recipient lacks it
          SyncWorld::Put(world.Work(relative), sender, kTime);
          expected[relative] = {sender, 0644, kTime};
          break;
        case 1:  // an older copy of other bytes
          SyncWorld::Put(world.Work(relative), sender, kTime);
          SyncWorld::Put(world.Stick(relative), recipient, kTime - 86400);
          expected[relative] = {sender, 0644, kTime};
          break;
        case 2:  // the recipient's is newer and stays
          SyncWorld::Put(world.Work(relative), sender, kTime);
          SyncWorld::Put(world.Stick(relative), recipient, kTime + 3600);
          expected[relative] = {recipient, 0644, kTime + 3600};
          break;
        case 3:  // the recipient's own
          SyncWorld::Put(world.Stick(relative), recipient, kTime - 7);
          expected[relative] = {recipient, 0644, kTime - 7};
          break;
        default:  // equal
          SyncWorld::Put(world.Work(relative), sender, kTime);
          SyncWorld::Put(world.Stick(relative), sender, kTime);
          expected[relative] = {sender, 0644, kTime};
      }
    }
    world.Sync(SyncMode::kDateTime);
    std::map<std::string, FileState> files = SyncWorld::Files(world.Stick());
    EXPECT_EQ(expected.size(), files.size());
    for (const auto& [relative, state] : expected) {
      auto found = files.find(relative);
      if (found == files.end()) {
        ADD_FAILURE() << "missing: " << relative;
        continue;
      }
      EXPECT_TRUE(found->second == state) << relative;
    }
  }
}

}  // namespace
