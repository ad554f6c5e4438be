// Full paths at the limit through whole runs: a file the catalog takes is one
// the copy can write, so a run never fails on a path it catalogued.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sync_world.h"

namespace {

constexpr std::int64_t kOld = 1600000000;
constexpr std::int64_t kNew = 1700000000;

TEST(PathLimitRunTest, TheCatalogAndTheCopyTakeTheSamePaths) {
  const struct {
    std::size_t length;  ///< of the full path, on both sides
    bool recipient_copy;
    const char* action;  ///< what the run does with the file
  } cases[] = {
      {258, false, "create"},    {259, false, "create"},   {260, false, "leave-out"},
      {261, false, "leave-out"}, {259, true, "overwrite"}, {260, true, "leave-out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) +
                 (c.recipient_copy ? " characters, both sides" : " characters, sender only"));
    SyncWorld w;
    // Roots of one length, so that a path is as long on both sides.
    std::string sender = w.tmp_.Join("works");
    std::string recipient = w.Stick();
    ASSERT_EQ(sender.size(), recipient.size());
    w.table_.entries[0].Path.Assign(sender);
    std::string relative = "d/" + std::string(c.length - sender.size() - 3, 'n');
    WriteFile(sender + "/" + relative, "new");
    SetMtime(sender + "/" + relative, kNew);
    WriteFile(sender + "/short.txt", "new");
    if (c.recipient_copy) {
      WriteFile(recipient + "/" + relative, "old");
      SetMtime(recipient + "/" + relative, kOld);
    }
    WriteFile(recipient + "/other.txt", "old");
    ASSERT_EQ(c.length, (recipient + "/" + relative).size());

    ASSERT_EQ(SyncOutcome::kFinished, w.Sync(SyncMode::kDateTime));
    std::string line = std::string(c.action) + " " + relative;
    if (std::string(c.action) == "leave-out") line += ": a path of more than 259 characters";
    std::vector<std::string> lines = w.EventLines();
    bool copied = std::string(c.action) != "leave-out";
    // Each side names what its own scan leaves out.
    EXPECT_EQ(!copied && c.recipient_copy ? 2 : 1, std::count(lines.begin(), lines.end(), line));
    EXPECT_EQ(0, std::count_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("fail ", 0) == 0; }));
    std::string expected = copied ? "new" : c.recipient_copy ? "old" : "";
    EXPECT_EQ(expected, Exists(recipient + "/" + relative) ? ReadFile(recipient + "/" + relative)
                                                           : std::string());
    EXPECT_EQ("new", ReadFile(recipient + "/short.txt"));
  }
}

}  // namespace
