// Inputs the fuzzers in tests/fuzz/ found faults with, each held here on the
// smallest input that shows it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/setup_table.h"
#include "tests/support/scripted_operator.h"
#include "tests/support/temp_dir.h"

namespace {

// A NUL byte in setup.def: the list shows the name up to the NUL, and that
// text must find this entry with the path up to its NUL, not a later entry
// of the same visible name in another directory.
TEST(FuzzFindings, NulByteEndsTheFieldItStandsIn) {
  ScopedTempDir dir;
  std::string setup = dir.Join("setup.def");
  WriteFile(setup,
            std::string("Work\0junk=/tmp/a\0junk;note\nWork=/tmp/c\nExWork=/x\0y;n\0o\n", 55));
  SetupTable table;
  ScriptedOperator ops;
  std::vector<std::string> listed;
  ASSERT_EQ(ReadResult::kOpened,
            ReadSetupFile(
                table, ops, [&](const char* name) { listed.emplace_back(name); }, setup));

  ASSERT_EQ(3, table.Count);
  EXPECT_EQ((std::vector<std::string>{"Work", "Work"}), listed);
  EXPECT_EQ("Work", table.entries[0].Name.view());
  EXPECT_EQ("/tmp/a", table.entries[0].Path.view());
  EXPECT_EQ("/x", table.entries[2].Path.view());
  EXPECT_EQ("n", table.entries[2].Note.view());
  int index = -1;
  EntryPattern pattern;
  ASSERT_TRUE(FindEntryByName(table, listed[0], &index, &pattern));
  EXPECT_EQ(0, index);
  EXPECT_EQ("/tmp/a/*", pattern.view());
  EXPECT_TRUE(ops.prompts.empty());
}

}  // namespace
