// The events a run reports as it decides, and a dry run's decisions, through
// the scripted operator on real temporary trees.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/run_line.h"
#include "engine/synchronize.h"
#include "tests/support/scripted_operator.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

/// Counts starts of the delete and copy programs, and starts none.
class CountingRunner : public ProgramRunner {
 public:
  // Stays 0 as long as no delete or copy program is asked for, which is what the dry-run test
  // checks.
  int starts = 0;
  bool Start(const std::string&, const std::vector<std::string>&, bool, int* status) override {
    ++starts;
    // Status 0 together with true tells the caller that the program started and succeeded, so the
    // run goes on as after a real one. The pointer may be null.
    if (status) *status = 0;
    return true;
  }
};

// A fresh pair of trees with the table, operator and runner that Synchronize needs. Work is the
// sender and Stick the recipient. Each case builds its own Desk, so files copied in one case
// cannot change the decisions of the next.
struct Desk {
  Desk() {
    // The expected action words and reasons are English, so the language is fixed before a run
    // reports anything.
    UseEnglish = true;
    fs::create_directories(tmp.Join("temp"));
    // Points TEMP into this tree, where the dry-run test later looks for liste1.txt and
    // liste2.txt. The variable belongs to the whole process, so the destructor unsets it; an
    // earlier value is not put back.
    setenv("TEMP", tmp.Join("temp").c_str(), 1);
    for (const char* name : {"Work", "Stick"}) {
      fs::create_directories(tmp.Join(name));
      SetupEntry& entry = table.entries[table.Count++];
      entry.Name.Assign(name);
      entry.Path.Assign(tmp.Join(name));
    }
    ops.SetItems({"Work", "Stick"});
    ops.Select("Work", "Stick");
  }
  ~Desk() { unsetenv("TEMP"); }

  std::string Work(const std::string& name) const { return tmp.Join("Work/" + name); }
  std::string Stick(const std::string& name) const { return tmp.Join("Stick/" + name); }

  /// "action (reason) path" of every event.
  std::vector<std::string> Events() const {
    std::vector<std::string> all;
    for (const EventRecord& e : ops.events) {
      std::string line(ActionWord(e.action));
      // An event without a reason gets no brackets: "create a/new.txt", but "keep (equal)
      // a/b/same.txt".
      if (!e.reason.empty()) line += " (" + e.reason + ")";
      all.push_back(line + " " + e.path);
    }
    return all;
  }

  // Declared first and so destroyed last: the directory outlives the table, operator and runner.
  ScopedTempDir tmp;
  SetupTable table;
  ScriptedOperator ops;
  CountingRunner runner;
};

// Each case runs over the same three files: pair.txt on both sides but differing, a/new.txt only
// at the sender, and a/b/same.txt alike on both. Mode, quiet box, answers and the sender's
// pair.txt vary.
TEST(RunEvents, EachDecisionOfAComparison) {
  struct Case {
    const char* what;
    SyncMode mode;
    bool quiet;
    std::deque<int> answers;  ///< for the pair's question, then the missing file's
    std::int64_t sender_time;
    const char* sender_content;
    std::vector<std::string> events;  ///< of pair.txt, a/new.txt and a/b/same.txt
  };
  // Also the time of both copies of same.txt, which keeps them equal whatever the case does to
  // pair.txt.
  const std::int64_t kOlder = 1600000000;
  const std::int64_t kNewer = 1700000000;  // the recipient's pair.txt has 1650000000
  // The size cases set time against size. "sender" has 6 bytes against the recipient's 1 and
  // overwrites although it is older; "s" has 1 byte against 1 and is kept out although it is
  // newer. A declined pair carries a reason only where the recipient is newer, and copy all
  // overwrites even the equal file.
  const Case cases[] = {
      {"quiet, sender newer",
       SyncMode::kDateTime,
       true,
       {},
       kNewer,
       "s",
       {"overwrite pair.txt", "create a/new.txt", "keep (equal) a/b/same.txt"}},
      {"quiet, recipient newer",
       SyncMode::kDateTime,
       true,
       {},
       kOlder,
       "s",
       {"keep (recipient newer) pair.txt", "create a/new.txt", "keep (equal) a/b/same.txt"}},
      {"quiet, sizes: sender larger",
       SyncMode::kFileSize,
       true,
       {},
       kOlder,
       "sender",
       {"overwrite pair.txt", "create a/new.txt", "keep (equal) a/b/same.txt"}},
      {"quiet, sizes: sender not larger",
       SyncMode::kFileSize,
       true,
       {},
       kNewer,
       "s",
       {"keep (sender not larger) pair.txt", "create a/new.txt", "keep (equal) a/b/same.txt"}},
      {"asked, both declined against the tip",
       SyncMode::kDateTime,
       false,
       {kAnswerCancel, kAnswerCancel},
       kNewer,
       "s",
       {"decline pair.txt", "decline a/new.txt", "keep (equal) a/b/same.txt"}},
      {"asked, declined as the tip said",
       SyncMode::kDateTime,
       false,
       {kAnswerCancel, kAnswerOk},
       kOlder,
       "s",
       {"decline (recipient newer) pair.txt", "create a/new.txt", "keep (equal) a/b/same.txt"}},
      {"asked, copied against the tip",
       SyncMode::kDateTime,
       false,
       {kAnswerOk, kAnswerOk},
       kOlder,
       "s",
       {"overwrite pair.txt", "create a/new.txt", "keep (equal) a/b/same.txt"}},
      {"copy all",
       SyncMode::kCopyAll,
       false,
       {},
       kOlder,
       "s",
       {"overwrite pair.txt", "create a/new.txt", "overwrite a/b/same.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Desk desk;
    // One file a directory level: the catalog's order is then fixed.
    WriteFile(desk.Work("pair.txt"), c.sender_content);
    // Must follow the write, which would set the time to now.
    SetMtime(desk.Work("pair.txt"), c.sender_time);
    WriteFile(desk.Stick("pair.txt"), "r");
    SetMtime(desk.Stick("pair.txt"), 1650000000);
    WriteFile(desk.Work("a/new.txt"), "n");
    WriteFile(desk.Work("a/b/same.txt"), "e");
    WriteFile(desk.Stick("a/b/same.txt"), "e");
    SetMtime(desk.Work("a/b/same.txt"), kOlder);
    SetMtime(desk.Stick("a/b/same.txt"), kOlder);
    desk.ops.SetMode(c.mode);
    desk.ops.checked[kQuietBox] = c.quiet;
    desk.ops.answers = c.answers;
    EXPECT_EQ(SyncOutcome::kFinished, Synchronize(desk.table, desk.ops, desk.runner));
    // A copy is told once it has landed, with its batch: after decisions
    // taken later in the walk.
    std::vector<std::string> expected = c.events;
    std::vector<std::string> events = desk.Events();
    // Sorting drops only the order: a missing, extra or repeated event still makes the lists
    // differ.
    std::sort(expected.begin(), expected.end());
    std::sort(events.begin(), events.end());
    EXPECT_EQ(expected, events);
    EXPECT_EQ(0, desk.ops.unanswered);
  }
}

// Both modes run on the same tree, so the decisions differ by mode alone, while the checks that
// nothing was asked, started or written hold for both.
TEST(RunEvents, DryRunAsksNothingStartsNothingWritesNothing) {
  for (SyncMode mode : {SyncMode::kDateTime, SyncMode::kDeleteAndCopyAll}) {
    Desk desk;
    WriteFile(desk.Work("new.txt"), "n");
    WriteFile(desk.Work(".hidden/deep.txt"), "d");
    WriteFile(desk.Stick("pair.txt"), "r");
    WriteFile(desk.Work("pair.txt"), "s");
    // The recipient's pair.txt is the newer one, so comparing by date keeps it, while delete and
    // copy all reports it as deleted and then created.
    SetMtime(desk.Stick("pair.txt"), 1700000000);
    SetMtime(desk.Work("pair.txt"), 1600000000);
    desk.ops.SetMode(mode);
    EXPECT_EQ(SyncOutcome::kFinished,
              Synchronize(desk.table, desk.ops, desk.runner, Execution::kDryRun));
    // The streamed text is evaluated only when the check fails, so the index 0 is not used on an
    // empty list.
    EXPECT_EQ(0u, desk.ops.prompts.size()) << desk.ops.Texts()[0];
    EXPECT_EQ(0, desk.runner.starts);
    // In the second mode the events name pair.txt as deleted, yet the file must still hold its old
    // content.
    EXPECT_EQ("r", ReadFile(desk.Stick("pair.txt")));
    EXPECT_FALSE(Exists(desk.Stick("new.txt")));
    EXPECT_FALSE(Exists(desk.tmp.Join("temp/liste1.txt")));
    EXPECT_FALSE(Exists(desk.tmp.Join("temp/liste2.txt")));
    std::vector<std::string> events = desk.Events();
    // The expected lists below are not sorted by code, so they have to be written in sorted order;
    // ".hidden" comes before "new.txt" because a dot sorts before letters.
    std::sort(events.begin(), events.end());
    if (mode == SyncMode::kDateTime) {
      // The tip of the pair says Cancel; a missing file is created. The
      // catalog passes by directories whose names begin with a dot.
      EXPECT_EQ((std::vector<std::string>{
                    "create new.txt", "keep (recipient newer) pair.txt",
                    "leave-out (a directory whose name begins with a dot) .hidden"}),
                events);
    } else {
      // The delete program takes all, the copy program brings all, dot or not.
      EXPECT_EQ((std::vector<std::string>{"create .hidden/deep.txt", "create new.txt",
                                          "create pair.txt", "delete pair.txt"}),
                events);
    }
  }
}

// Fields are parted by tabs, and a side without a file shows as "-". Sizes lose their leading
// zeros, 0000000024 becoming 24, but ten zeros still leave one 0. A file kept as equal ends after
// its path, with neither side shown.
TEST(RunEvents, LineShowsBothSidesWhereTheyDiffer) {
  struct Case {
    // Filled in the order action, path, reason, sender's side, recipient's side; an empty {} is a
    // side that has no file.
    RunEvent event;
    const char* line;
  };
  const Case cases[] = {
      {{RunAction::kCreate, "a/new.txt", "", {"12.03.2024", "10:15:00", "0000000024"}, {}},
       "create\ta/new.txt\t12.03.2024 10:15:00 24\t-"},
      {{RunAction::kOverwrite,
        "plan.txt",
        "",
        {"12.03.2024", "10:15:00", "0000000008"},
        {"01.03.2024", "09:00:00", "0000000000"}},
       "overwrite\tplan.txt\t12.03.2024 10:15:00 8\t01.03.2024 09:00:00 0"},
      {{RunAction::kKeep,
        "same.txt",
        "equal",
        {"01.03.2024", "09:00:00", "0000000008"},
        {"01.03.2024", "09:00:00", "0000000008"}},
       "keep (equal)\tsame.txt"},
      {{RunAction::kDelete, "old.txt", "", {}, {"01.03.2024", "09:00:00", "0000000003"}},
       "delete\told.txt\t-\t01.03.2024 09:00:00 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line, FormatRunLine(c.event));
}

}  // namespace
