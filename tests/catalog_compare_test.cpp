/*
 * Checks the pass that compares two catalogs and copies the sender's files over the recipient's,
 * from its rules for dates and sizes to what is left on disk. Most tests fill a Trees with files
 * and hand-made records, script the answers in a ScriptedOperator, run the pass and then compare
 * prompts, progress steps, failure counts and the whole recipient tree. The records rather than
 * the files' own times steer these runs, so date and content can be set apart. A few tests scan
 * real trees, or run the whole synchronization. The language, the progress counter, the injected
 * copy failures and the environment belong to the process, so tests set what they depend on before
 * a run.
 */
#include "engine/catalog_compare.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/catalog.h"
#include "engine/local_copies.h"
#include "engine/preview_copies.h"
#include "engine/run_line.h"
#include "engine/synchronize.h"
#include "platform/copier.h"
#include "platform/copy_hooks.h"
#include "platform/file_system.h"
#include "platform/files.h"
#include "tests/support/copy_faults.h"
#include "tests/support/scripted_operator.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

/// One catalog record of 293 bytes, laid out by hand so that tests control
/// every field: the path is filled with '#' to 260 characters.
std::string Record(const std::string& date, const std::string& time, const std::string& size,
                   const std::string& path) {
  // A path over 260 characters is cut and a shorter one filled, so the field has one width. The
  // whole record is 10 + 1 + 8 + 1 + 10 + 1 + 260 + 2 = 293 bytes: date, time, size and path with
  // a tab between them, then CR and LF.
  std::string field = path.substr(0, 260);
  field.resize(260, '#');
  std::string record = date + "\t" + time + "\t" + size + "\t" + field + "\r\n";
  // The path field has its width by now, so this catches a date, time or size text of the wrong
  // length, which would shift the fields after it.
  EXPECT_EQ(293u, record.size()) << path;
  return record;
}

/// Everything under `root`, by relative path, with its content.
std::map<std::string, std::string> Tree(const std::string& root) {
  // A sorted map makes two trees comparable whatever order the directory is listed in. Any extra
  // entry, such as a staged copy left behind, breaks the equality.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(entry.path(), root).string();
    // Directories get a marker instead of content, so one made without need shows up too. A link
    // to a directory gets the same marker, but the iterator does not go into it.
    files[relative] = entry.is_directory() ? "<dir>" : ReadFile(entry.path().string());
  }
  return files;
}

/// A sender tree "Work" and a recipient tree "Stick" in a temporary
/// directory, with the catalogs the test writes for them.
class Trees {
 public:
  // The recipient's root can be put deeper or given a longer name, for tests in which the two
  // roots must differ in depth or length.
  explicit Trees(const std::string& recipient_root = "stick")
      : sender_root_(dir_.Join("work")), recipient_root_(dir_.Join(recipient_root)) {
    // Both roots exist even when a test adds no file on one side, so listing the recipient's tree
    // afterwards cannot throw for want of it.
    fs::create_directories(sender_root_);
    fs::create_directories(recipient_root_);
    // Entry 0 is the sender and entry 1 the recipient, the indexes the runs below pass on. The
    // names differ from the directories, so a prompt that says "Work/..." shows that the entry's
    // name was used and not its path.
    table_.entries[0].Name.Assign("Work");
    table_.entries[0].Path.Assign(sender_root_);
    table_.entries[1].Name.Assign("Stick");
    table_.entries[1].Path.Assign(recipient_root_);
    table_.Count = 2;
  }

  std::string Sender(const std::string& relative) const { return sender_root_ + "/" + relative; }
  std::string Recipient(const std::string& relative) const {
    return recipient_root_ + "/" + relative;
  }
  const std::string& sender_root() const { return sender_root_; }
  const SetupTable& table() const { return table_; }
  const std::string& recipient_root() const { return recipient_root_; }
  std::string SenderCatalog() const { return dir_.Join("liste1.txt"); }
  std::string RecipientCatalog() const { return dir_.Join("liste2.txt"); }

  /// A sender file with its record; the content names the side and the file.
  void AddSender(const std::string& relative, const std::string& date, const std::string& time,
                 const std::string& size = "0000000010") {
    // The file's real time and size do not follow the record: "sender a.txt" is 12 bytes long
    // while its record says 10 by default. Starting the content with the side tells later which
    // file a target came from.
    WriteFile(Sender(relative), "sender " + relative);
    sender_records += Record(date, time, size, Sender(relative));
  }
  void AddRecipient(const std::string& relative, const std::string& date, const std::string& time,
                    const std::string& size = "0000000010") {
    WriteFile(Recipient(relative), "recipient " + relative);
    // Appending keeps the records in the order of the calls, and that order matters where a path
    // comes up twice.
    recipient_records += Record(date, time, size, Recipient(relative));
  }

  /// What the copies of a run are given as their hooks.
  platform::CopyHooks* copy_hooks = &platform::CopyFaults();

  /// Writes the records added so far as the two catalogs.
  void WriteCatalogs() {
    // Overwrites both catalogs from the collected texts. A test that tampers with a catalog or
    // builds it by a scan must therefore go on with RunOn(), since Run() would write over it.
    WriteFile(SenderCatalog(), sender_records);
    WriteFile(RecipientCatalog(), recipient_records);
  }

  /// The run's copier settings, with the test's hooks.
  platform::CopierSettings Settings() const {
    // Starts from the settings a real run uses and changes the hooks alone, so the tests copy the
    // way a run does. The default hooks are the ones the injected failures act through.
    platform::CopierSettings settings = RunCopierSettings();
    settings.hooks = copy_hooks;
    return settings;
  }

  CompareResult Run(ScriptedOperator& ops) {
    WriteCatalogs();
    return RunOn(ops, SenderCatalog(), RecipientCatalog());
  }
  CompareResult RunOn(ScriptedOperator& ops, const std::string& sender_catalog,
                      const std::string& recipient_catalog) {
    // The counter outlives a run. Starting it at 0 lets the recorded steps be compared with
    // Steps(), which begins there too.
    ProgressCounter = 0;
    // The copies live for this one call, so their copier is gone by the time a test looks at the
    // recipient tree.
    LocalCopies copies(ops, table_.entries[0], table_.entries[1], Settings());
    return CompareCatalogs(table_, ops, sender_catalog.c_str(), 0, recipient_catalog.c_str(), 1,
                           copies);
  }

  /// Run() with the recipient's file system told by `file_systems`.
  CompareResult RunOnFileSystem(ScriptedOperator& ops,
                                const platform::FileSystemQuery& file_systems) {
    WriteCatalogs();
    // The same start as in RunOn(), with the braces leaving one argument at its default so that
    // the file system query can be given after it.
    ProgressCounter = 0;
    LocalCopies copies(ops, table_.entries[0], table_.entries[1], Settings());
    return CompareCatalogs(table_, ops, SenderCatalog().c_str(), 0, RecipientCatalog().c_str(), 1,
                           copies, {}, file_systems);
  }

  /// Names a root differently in the table than on disk (a relative path).
  void SetRootInTable(bool sender, const std::string& path) {
    // Only the table's entry changes. The directories on disk and the paths that Sender() and
    // Recipient() give stay as they were.
    table_.entries[sender ? 0 : 1].Path.Assign(path);
  }

  // The raw bytes of the catalogs to come. They are open to the tests, so that a record can be
  // added without a file, out of its root or cut short.
  std::string sender_records;
  std::string recipient_records;

 private:
  // Must stay ahead of the two roots: members are initialized in the order they are declared, and
  // both roots are joined from this directory.
  ScopedTempDir dir_;
  std::string sender_root_;
  std::string recipient_root_;
  SetupTable table_;
};

// Sets up one run's operator: the mode, the box that makes it quiet, and the answers in the order
// in which the prompts will take them.
ScriptedOperator Operator(SyncMode mode, bool quiet, std::deque<int> answers = {}) {
  ScriptedOperator ops;
  ops.SetMode(mode);
  ops.checked[kQuietBox] = quiet;
  ops.answers = std::move(answers);
  return ops;
}

// Collects the captions in the order asked and checks on the way that each prompt offered both OK
// and Cancel.
std::vector<std::string> Captions(const ScriptedOperator& ops) {
  std::vector<std::string> captions;
  for (const PromptRecord& prompt : ops.prompts) {
    EXPECT_TRUE(prompt.ok_cancel);
    captions.push_back(prompt.caption);
  }
  return captions;
}

// The numbers 0 to count - 1. A pass over n sender records is expected to give Steps(n + 1),
// because the read that finds the end of the catalog steps as well.
std::vector<int> Steps(int count) {
  std::vector<int> steps;
  for (int i = 0; i < count; ++i) steps.push_back(i);
  return steps;
}

}  // namespace

TEST(IsSenderPreferred, DateTimeGoesByTheCalendar) {
  struct Case {
    const char* sender_date;
    const char* sender_time;
    const char* recipient_date;
    const char* recipient_time;
    bool preferred;
  } cases[] = {
      // A later day with an earlier time of day is later.
      {"02.01.1998", "08:00:00", "01.01.1998", "09:00:00", true},
      // Month before day: 1 February comes after 31 January.
      {"01.02.1998", "10:00:00", "31.01.1998", "10:00:00", true},
      {"31.01.1998", "10:00:00", "01.02.1998", "10:00:00", false},
      // Year before month and day.
      {"31.12.1997", "10:00:00", "01.01.1998", "10:00:00", false},
      {"01.01.1999", "00:00:00", "31.12.1998", "23:59:59", true},
      {"10.05.2001", "12:00:00", "10.05.1999", "12:00:00", true},
      // Equal dates: the time decides; equal moments keep the sender.
      {"12.03.1998", "10:00:01", "12.03.1998", "10:00:00", true},
      {"12.03.1998", "09:59:59", "12.03.1998", "10:00:00", false},
      {"12.03.1998", "10:00:00", "12.03.1998", "10:00:00", true},
      {"12.03.1998", "10:01:00", "12.03.1998", "10:00:59", true},
      {"12.03.1998", "09:00:00", "12.03.1998", "10:00:00", false},
  };
  for (const Case& c : cases) {
    // The sender's size is the smaller one throughout, 1 against 999. A decision that looked at
    // sizes would answer false every time and fail the cases that expect true.
    EXPECT_EQ(c.preferred,
              IsSenderPreferred(SyncMode::kDateTime, c.sender_date, c.recipient_date, c.sender_time,
                                c.recipient_time, "0000000001", "0000000999"))
        << c.sender_date << " " << c.sender_time << " against " << c.recipient_date << " "
        << c.recipient_time;
  }
}

// The sender must be strictly larger to be preferred: 100 against 99 is enough, 100 against 100 is
// not.
TEST(IsSenderPreferred, OtherModesGoBySizeAlone) {
  struct Case {
    const char* sender_size;
    const char* recipient_size;
    bool preferred;
  } cases[] = {
      {"0000000100", "0000000099", true},
      {"0000000100", "0000000100", false},
      {"0000000099", "0000000100", false},
      // Past 31 bits the sizes still order as numbers.
      {"4294967295", "2147483648", true},
      {"2147483648", "2147483647", true},
      {"2147483647", "4294967295", false},
  };
  // The pairs past 31 bits catch sizes held in a signed 32-bit number. There 2147483648 would turn
  // negative and lose to 2147483647, and 4294967295 would become -1 and lose to the same number.
  for (SyncMode mode : {SyncMode::kFileSize, SyncMode::kCopyAll, SyncMode::kDeleteAndCopyAll}) {
    for (const Case& c : cases) {
      // The sender is older by date: only the size counts.
      EXPECT_EQ(c.preferred, IsSenderPreferred(mode, "01.01.1990", "01.01.2020", "00:00:00",
                                               "23:59:59", c.sender_size, c.recipient_size))
          << c.sender_size << " against " << c.recipient_size;
    }
  }
}

TEST(CompareCatalogs, DifferingPairPromptsInBothModesAndLanguages) {
  // Date, time and size, in the order AddSender() takes them. The newer record is the larger one
  // as well, so the date rule and the size rule give the same tip for these pairs.
  const char* kNewer[] = {"12.03.1998", "10:15:02", "0000012345"};
  const char* kOlder[] = {"11.03.1998", "09:00:00", "0000012000"};
  // The answer is set apart from the tip: some rows press OK against it and some Cancel against
  // it, and `copied` follows the answer alone.
  struct Case {
    SyncMode mode;
    bool english;
    const char* const* sender;
    const char* const* recipient;
    int answer;
    std::string text;
    std::string caption;
    bool copied;
  } cases[] = {
      {SyncMode::kDateTime, true, kNewer, kOlder, kAnswerOk,
       "Work/docs/plan.txt\t12.03.1998\t10:15:02\t0000012345\n"
       "Stick/docs/plan.txt\t11.03.1998\t09:00:00\t0000012000\n\nTip: Ok button",
       "Files are different! Accept copy ?", true},
      {SyncMode::kDateTime, false, kNewer, kOlder, kAnswerCancel,
       "Work/docs/plan.txt\t12.03.1998\t10:15:02\t0000012345\n"
       "Stick/docs/plan.txt\t11.03.1998\t09:00:00\t0000012000\n\nTip: Ok-Schaltfeld",
       "Dateien unterscheiden sich! Übernehmen ?", false},
      // OK copies whatever the tip said.
      {SyncMode::kDateTime, true, kOlder, kNewer, kAnswerOk,
       "Work/docs/plan.txt\t11.03.1998\t09:00:00\t0000012000\n"
       "Stick/docs/plan.txt\t12.03.1998\t10:15:02\t0000012345\n\nTip: Cancel button",
       "Files are different! Accept copy ?", true},
      {SyncMode::kDateTime, false, kOlder, kNewer, kAnswerCancel,
       "Work/docs/plan.txt\t11.03.1998\t09:00:00\t0000012000\n"
       "Stick/docs/plan.txt\t12.03.1998\t10:15:02\t0000012345\n\nTip: Abbrechen-Schaltfeld",
       "Dateien unterscheiden sich! Übernehmen ?", false},
      // By size the older, larger sender file is the one to keep.
      {SyncMode::kFileSize, true, kNewer, kOlder, kAnswerCancel,
       "Work/docs/plan.txt\t12.03.1998\t10:15:02\t0000012345\n"
       "Stick/docs/plan.txt\t11.03.1998\t09:00:00\t0000012000\n\nTip: Ok button",
       "Files are different! Accept copy ?", false},
      {SyncMode::kFileSize, false, kOlder, kNewer, kAnswerOk,
       "Work/docs/plan.txt\t11.03.1998\t09:00:00\t0000012000\n"
       "Stick/docs/plan.txt\t12.03.1998\t10:15:02\t0000012345\n\nTip: Abbrechen-Schaltfeld",
       "Dateien unterscheiden sich! Übernehmen ?", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The language is a global that no test here puts back, so a test that checks texts sets it
    // before its run.
    UseEnglish = c.english;
    Trees trees;
    trees.AddSender("docs/plan.txt", c.sender[0], c.sender[1], c.sender[2]);
    trees.AddRecipient("docs/plan.txt", c.recipient[0], c.recipient[1], c.recipient[2]);
    ScriptedOperator ops = Operator(c.mode, false, {c.answer});
    CompareResult result = trees.Run(ops);
    ASSERT_EQ(1u, ops.prompts.size());
    // The whole text is compared: the sender's line, the recipient's line, an empty line and the
    // tip, with tabs between the fields.
    EXPECT_EQ(c.text, ops.prompts[0].text);
    EXPECT_EQ(c.caption, ops.prompts[0].caption);
    EXPECT_TRUE(ops.prompts[0].ok_cancel);
    // The content tells which side's file is now at the target, so this proves the copy itself and
    // not just a report of it.
    EXPECT_EQ(c.copied ? "sender docs/plan.txt" : "recipient docs/plan.txt",
              ReadFile(trees.Recipient("docs/plan.txt")));
    EXPECT_EQ(0u, result.failed_copies);
    // One step for the single sender record and one for the read that meets the end.
    EXPECT_EQ(Steps(2), ops.progress);
  }
}

// Equal date and time texts settle the pair before any size is looked at, in the size mode too:
// 99999 against 1 leads neither to a prompt nor to a copy.
TEST(CompareCatalogs, EqualDateAndTimeTextsAreEqualWhateverTheSizes) {
  for (SyncMode mode : {SyncMode::kDateTime, SyncMode::kFileSize}) {
    for (bool quiet : {false, true}) {
      Trees trees;
      trees.AddSender("same.txt", "12.03.1998", "10:15:02", "0000099999");
      trees.AddRecipient("same.txt", "12.03.1998", "10:15:02", "0000000001");
      // The scripted OK should stay unused. Were the pair taken as different, a prompt would
      // consume it and the content check below would fail as well.
      ScriptedOperator ops = Operator(mode, quiet, {kAnswerOk});
      CompareResult result = trees.Run(ops);
      EXPECT_TRUE(ops.prompts.empty());
      EXPECT_EQ("recipient same.txt", ReadFile(trees.Recipient("same.txt")));
      EXPECT_EQ(0u, result.failed_copies);
    }
  }
}

TEST(CompareCatalogs, MissingFilePromptAndCancelOnTheFirstOfSeveral) {
  for (bool english : {true, false}) {
    UseEnglish = english;
    Trees trees;
    trees.AddSender("one.txt", "01.01.2000", "00:00:00");
    trees.AddSender("docs/two.txt", "01.01.2000", "00:00:00");
    trees.AddSender("docs/deep/three.txt", "01.01.2000", "00:00:00");
    // A recipient file the sender lacks. It must be left alone and bring no prompt.
    trees.AddRecipient("docs/other.txt", "01.01.2000", "00:00:00");
    ScriptedOperator ops =
        Operator(SyncMode::kDateTime, false, {kAnswerCancel, kAnswerOk, kAnswerOk});
    // The Cancel falls on the first missing file, so the two prompts after it show that the pass
    // goes on. The OK for docs/deep/three.txt also has to make the directory docs/deep.
    CompareResult result = trees.Run(ops);
    EXPECT_EQ(
        (std::vector<std::string>{"Work/one.txt", "Work/docs/two.txt", "Work/docs/deep/three.txt"}),
        ops.Texts());
    std::string caption =
        english ? "File not found! Create ?" : "Datei existiert noch nicht! Anlegen ?";
    EXPECT_EQ(std::vector<std::string>(3, caption), Captions(ops));
    EXPECT_EQ(
        (std::map<std::string, std::string>{{"docs", "<dir>"},
                                            {"docs/other.txt", "recipient docs/other.txt"},
                                            {"docs/two.txt", "sender docs/two.txt"},
                                            {"docs/deep", "<dir>"},
                                            {"docs/deep/three.txt", "sender docs/deep/three.txt"}}),
        Tree(trees.recipient_root()));
    EXPECT_EQ(0u, result.failed_copies) << "Cancel is no failure";
    EXPECT_EQ(Steps(4), ops.progress);
  }
}

TEST(CompareCatalogs, AStopLandsWhatIsStagedAndHandlesNoFurtherRecord) {
  // Four files are missing on the recipient's side, and the stop comes with the second prompt. The
  // copies already agreed to must still land, while c.txt and d.txt are not even asked about.
  Trees trees;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
    trees.AddSender(name, "01.01.2000", "00:00:00");
  ScriptedOperator ops = Operator(SyncMode::kDateTime, false, {kAnswerOk, kAnswerOk, kAnswerOk});
  // There is an answer left for a third prompt, so its absence below comes from the stop and not
  // from a script that ran out.
  ops.stop_after_prompts = 2;
  CompareResult result = trees.Run(ops);
  EXPECT_EQ((std::vector<std::string>{"Work/a.txt", "Work/b.txt"}), ops.Texts());
  EXPECT_EQ(
      (std::map<std::string, std::string>{{"a.txt", "sender a.txt"}, {"b.txt", "sender b.txt"}}),
      Tree(trees.recipient_root()));
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(2u, result.copied);
  EXPECT_EQ(0u, result.failed_copies);
}

TEST(CompareCatalogs, QuietCreatesMissingFilesAndCopiesWhenTheSenderIsLater) {
  UseEnglish = true;
  Trees trees;
  // Later day, earlier time of day: the sender is newer and wins.
  trees.AddSender("later-day.txt", "02.01.1998", "08:00:00");
  trees.AddRecipient("later-day.txt", "01.01.1998", "09:00:00");
  // 31 January is older than 1 February: the recipient's newer file stays.
  trees.AddSender("older.txt", "31.01.1998", "10:00:00");
  trees.AddRecipient("older.txt", "01.02.1998", "10:00:00");
  trees.AddSender("earlier-year.txt", "31.12.1997", "10:00:00");
  trees.AddRecipient("earlier-year.txt", "01.01.1998", "10:00:00");
  trees.AddSender("new/created.txt", "01.01.1990", "00:00:00");
  ScriptedOperator ops = Operator(SyncMode::kDateTime, true);
  // Nobody is asked in a quiet run: the preferred side decides as if its tip had been followed,
  // and a missing file is created whatever its date, here one from 1990.
  CompareResult result = trees.Run(ops);
  EXPECT_TRUE(ops.prompts.empty());
  EXPECT_EQ((std::map<std::string, std::string>{{"later-day.txt", "sender later-day.txt"},
                                                {"older.txt", "recipient older.txt"},
                                                {"earlier-year.txt", "recipient earlier-year.txt"},
                                                {"new", "<dir>"},
                                                {"new/created.txt", "sender new/created.txt"}}),
            Tree(trees.recipient_root()));
  EXPECT_EQ(0u, result.failed_copies);
  // Four sender records and the final read. The recipient's records add no steps.
  EXPECT_EQ(Steps(5), ops.progress);
}

TEST(TimesDiffer, TwoSecondsApartOrMoreOnlyWhereTimesAreKeptToTwoSeconds) {
  using platform::TimeResolution;
  // Each row gives the expected answer under the exact rule and under the two-second rule. A gap
  // of 1 s differs only under the first, a gap of 2 s under both.
  struct Case {
    const char* sender_date;
    const char* sender_time;
    const char* recipient_date;
    const char* recipient_time;
    bool exact;
    bool two_seconds;
  } cases[] = {
      {"01.01.2000", "10:00:00", "01.01.2000", "10:00:00", false, false},
      {"01.01.2000", "10:00:01", "01.01.2000", "10:00:00", true, false},
      {"01.01.2000", "10:00:00", "01.01.2000", "10:00:01", true, false},
      {"01.01.2000", "10:00:02", "01.01.2000", "10:00:00", true, true},
      {"01.01.2000", "09:59:59", "01.01.2000", "10:00:01", true, true},
      {"01.01.2000", "00:00:00", "31.12.1999", "23:59:59", true, false},
      {"01.03.2000", "00:00:00", "29.02.2000", "23:59:59", true, false},
      {"02.01.2000", "10:00:01", "01.01.2000", "10:00:00", true, true},
  };
  // Some rows step over midnight into another day, month or year, 29 February 2000 among them, and
  // are still just 1 s apart. The last row is a day and 1 s apart: a check that took the times of
  // day alone would see 1 s and call it equal.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sender_date) + " " + c.sender_time + " / " + c.recipient_date + " " +
                 c.recipient_time);
    EXPECT_EQ(c.exact, TimesDiffer(TimeResolution::kExact, c.sender_date, c.sender_time,
                                   c.recipient_date, c.recipient_time));
    EXPECT_EQ(c.two_seconds, TimesDiffer(TimeResolution::kTwoSeconds, c.sender_date, c.sender_time,
                                         c.recipient_date, c.recipient_time));
  }
}

/// Answers every question about a file system with one resolution.
class FixedFileSystems : public platform::FileSystemQuery {
 public:
  // Stands in for the real query, so the two-second rule can be tested on whatever file system
  // holds the temporary directory.
  explicit FixedFileSystems(platform::TimeResolution resolution) : resolution_(resolution) {}
  platform::TimeResolution ResolutionOf(const std::string&) const override { return resolution_; }

 private:
  platform::TimeResolution resolution_;
};

// On FAT and exFAT a copy's time may be 1 s off its source's: in the DateTime
// mode that pair is not different, so it is neither copied again nor asked
// about. Other modes, and other file systems, keep the exact rule.
TEST(CompareCatalogs, TimesOneSecondApartAreEqualOnATwoSecondRecipient) {
  using platform::TimeResolution;
  // `copied` and `prompts` speak of odd.txt alone; newer.txt is in each run as the pair that must
  // count as different.
  struct Case {
    SyncMode mode;
    bool quiet;
    TimeResolution resolution;
    bool copied;
    std::size_t prompts;
  } cases[] = {
      {SyncMode::kDateTime, true, TimeResolution::kTwoSeconds, false, 0},
      {SyncMode::kDateTime, false, TimeResolution::kTwoSeconds, false, 0},
      {SyncMode::kDateTime, true, TimeResolution::kExact, true, 0},
      {SyncMode::kDateTime, false, TimeResolution::kExact, true, 1},
      {SyncMode::kFileSize, false, TimeResolution::kTwoSeconds, true, 1},
  };
  for (const Case& c : cases) {
    // Packs the three settings into one number, so a failure names its row: the mode in the tens,
    // quiet as 2 and the two-second resolution as 1.
    SCOPED_TRACE(static_cast<int>(c.mode) * 10 + c.quiet * 2 +
                 (c.resolution == TimeResolution::kTwoSeconds));
    Trees trees;
    // The sender's file is 1 s later and also larger, 20 against 10. Whenever the pair counts as
    // different, the sender is preferred in both modes, so a file that stays shows that the times
    // were taken as equal.
    trees.AddSender("odd.txt", "01.01.2020", "10:00:01", "0000000020");
    trees.AddRecipient("odd.txt", "01.01.2020", "10:00:00", "0000000010");
    trees.AddSender("newer.txt", "01.01.2020", "10:00:04");
    trees.AddRecipient("newer.txt", "01.01.2020", "10:00:00");
    // Two answers are enough for both pairs. Where odd.txt brings no prompt, the first one goes to
    // newer.txt.
    ScriptedOperator ops = Operator(c.mode, c.quiet, {kAnswerOk, kAnswerOk});
    FixedFileSystems file_systems(c.resolution);
    trees.RunOnFileSystem(ops, file_systems);
    EXPECT_EQ(c.copied ? "sender odd.txt" : "recipient odd.txt",
              ReadFile(trees.Recipient("odd.txt")));
    std::size_t odd_prompts = 0;
    // newer.txt brings prompts of its own in the runs that ask, so the prompts are told apart by
    // the file name in their text.
    for (const PromptRecord& p : ops.prompts)
      odd_prompts += p.text.find("odd.txt") != std::string::npos;
    EXPECT_EQ(c.prompts, odd_prompts);
    if (c.mode == SyncMode::kDateTime) {
      EXPECT_EQ("sender newer.txt", ReadFile(trees.Recipient("newer.txt"))) << "2 s apart or more";
    }
  }
}

// The dates of the unequal pairs point against the sizes: the larger sender file is from 1990 and
// the smaller one from 2020. A choice by date would turn both results around.
TEST(CompareCatalogs, QuietFileSizeCopiesOnlyTheLargerSender) {
  Trees trees;
  trees.AddSender("greater.txt", "01.01.1990", "00:00:00", "0000000100");
  trees.AddRecipient("greater.txt", "01.01.2020", "00:00:00", "0000000099");
  trees.AddSender("equal.txt", "01.01.2020", "00:00:00", "0000000100");
  trees.AddRecipient("equal.txt", "01.01.1990", "00:00:00", "0000000100");
  trees.AddSender("smaller.txt", "01.01.2020", "00:00:00", "0000000099");
  trees.AddRecipient("smaller.txt", "01.01.1990", "00:00:00", "0000000100");
  ScriptedOperator ops = Operator(SyncMode::kFileSize, true);
  trees.Run(ops);
  // The pair of equal size is no exception: its dates differ, so it is weighed, but 100 against
  // 100 does not prefer the sender and its file is not copied.
  EXPECT_TRUE(ops.prompts.empty());
  EXPECT_EQ("sender greater.txt", ReadFile(trees.Recipient("greater.txt")));
  EXPECT_EQ("recipient equal.txt", ReadFile(trees.Recipient("equal.txt")));
  EXPECT_EQ("recipient smaller.txt", ReadFile(trees.Recipient("smaller.txt")));
}

// From 10^10 bytes the size text is clamped; the sizes on disk decide (sparse
// files, which take no room). The prompt's tip tells which side is preferred;
// Cancel keeps every file where it is.
TEST(CompareCatalogs, FileSizeTellsClampedSizesApartByTheFileSystem) {
  // Of type off_t, so that 12 * kGiB = 12,884,901,888 is worked out in the width that truncate()
  // takes.
  constexpr off_t kGiB = off_t{1} << 30;
  struct Case {
    const char* name;
    off_t sender;
    off_t recipient;
    const char* tip;
  } cases[] = {
      {"twelve-over-ten", 12 * kGiB, 10 * kGiB, "Tip: Ok button"},
      {"ten-over-twelve", 10 * kGiB, 12 * kGiB, "Tip: Cancel button"},
      {"one-byte-more", 10000000001, 10000000000, "Tip: Ok button"},
      {"equal-and-large", 11 * kGiB, 11 * kGiB, "Tip: Cancel button"},
      {"clamped-against-unclamped", 10000000000, 9999999999, "Tip: Ok button"},
      {"unclamped-against-clamped", 9999999999, 10000000000, "Tip: Cancel button"},
  };
  UseEnglish = true;
  Trees trees;
  for (const Case& c : cases) {
    // Both sides get the same size text, also for a file of exactly 9,999,999,999 bytes, which
    // needs no clamping. The text can therefore decide none of these pairs.
    trees.AddSender(c.name, "01.01.2020", "00:00:00", "9999999999");
    trees.AddRecipient(c.name, "01.01.1990", "00:00:00", "9999999999");
    // AddSender() has written a few bytes, and truncate() extends the file to its full size with a
    // hole.
    ASSERT_EQ(0, truncate(trees.Sender(c.name).c_str(), c.sender)) << c.name;
    ASSERT_EQ(0, truncate(trees.Recipient(c.name).c_str(), c.recipient)) << c.name;
  }
  ScriptedOperator ops = Operator(SyncMode::kFileSize, false);
  trees.Run(ops);
  // The dates differ in each pair, so even the two equal files are asked about. The prompts come
  // in the order of the sender's records, which lets the index match them to the cases.
  ASSERT_EQ(std::size(cases), ops.prompts.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string& text = ops.prompts[i].text;
    EXPECT_NE(std::string::npos, text.find(cases[i].name)) << text;
    // The tip is the last line of the prompt, behind the last line break.
    std::string tip = text.substr(text.rfind('\n') + 1);
    EXPECT_EQ(cases[i].tip, tip) << cases[i].name;
  }
}

TEST(CompareCatalogs, LetterCaseMakesADifferentFile) {
  UseEnglish = true;
  Trees trees;
  // The two records carry the same date and time. Had the paths been matched without regard to
  // case, the pair would count as equal and nothing would be asked.
  trees.AddSender("Docs/Plan.txt", "12.03.1998", "10:00:00");
  trees.AddRecipient("docs/plan.txt", "12.03.1998", "10:00:00");
  ScriptedOperator ops = Operator(SyncMode::kDateTime, false, {kAnswerOk});
  trees.Run(ops);
  EXPECT_EQ((std::vector<std::string>{"Work/Docs/Plan.txt"}), ops.Texts());
  EXPECT_EQ((std::vector<std::string>{"File not found! Create ?"}), Captions(ops));
  EXPECT_EQ((std::map<std::string, std::string>{{"docs", "<dir>"},
                                                {"docs/plan.txt", "recipient docs/plan.txt"},
                                                {"Docs", "<dir>"},
                                                {"Docs/Plan.txt", "sender Docs/Plan.txt"}}),
            Tree(trees.recipient_root()));
}

TEST(CompareCatalogs, HashInsideANameStaysAtItsEndItIsLost) {
  UseEnglish = true;
  Trees trees;
  // Only the filling at the end of the field is taken off when a record is read, so a '#' further
  // in stays part of the name and the pair is found and compared.
  trees.AddSender("a#b/c#d.txt", "12.03.1998", "10:00:00");
  trees.AddRecipient("a#b/c#d.txt", "11.03.1998", "10:00:00");
  // Read back as "notes": a file of that name the sender does not have.
  trees.AddSender("notes##", "12.03.1998", "10:00:00");
  // One OK for the differing pair and one for the name that lost its end.
  ScriptedOperator ops = Operator(SyncMode::kDateTime, false, {kAnswerOk, kAnswerOk});
  CompareResult result = trees.Run(ops);
  EXPECT_EQ((std::vector<std::string>{"Work/a#b/c#d.txt\t12.03.1998\t10:00:00\t0000000010\n"
                                      "Stick/a#b/c#d.txt\t11.03.1998\t10:00:00\t0000000010\n\n"
                                      "Tip: Ok button",
                                      "Work/notes"}),
            ops.Texts());
  EXPECT_EQ("sender a#b/c#d.txt", ReadFile(trees.Recipient("a#b/c#d.txt")));
  EXPECT_FALSE(Exists(trees.Recipient("notes")));
  EXPECT_FALSE(Exists(trees.Recipient("notes##")));
  // The answered copy looks for "notes", which the sender does not have. It fails under the name
  // as read back, and no file of either name appears on the recipient's side.
  EXPECT_EQ(1u, result.failed_copies);
  EXPECT_EQ(trees.Sender("notes"), result.first_failed_path);
}

TEST(CompareCatalogs, TheFirstRecipientRecordOfAPathDecides) {
  UseEnglish = true;
  Trees trees;
  trees.AddSender("first-equal.txt", "12.03.1998", "10:00:00");
  trees.AddSender("first-differs.txt", "12.03.1998", "10:00:00");
  trees.AddRecipient("first-equal.txt", "12.03.1998", "10:00:00");
  trees.AddRecipient("first-differs.txt", "01.01.1998", "10:00:00");
  // Second records for both paths, each saying the opposite of the first: the equal file now looks
  // different, and the differing one looks equal. If the later record counted, the prompts would
  // change places.
  trees.recipient_records +=
      Record("01.01.1990", "00:00:00", "0000000001", trees.Recipient("first-equal.txt"));
  trees.recipient_records +=
      Record("12.03.1998", "10:00:00", "0000000001", trees.Recipient("first-differs.txt"));
  ScriptedOperator ops = Operator(SyncMode::kDateTime, false, {kAnswerCancel});
  trees.Run(ops);
  EXPECT_EQ(
      (std::vector<std::string>{"Work/first-differs.txt\t12.03.1998\t10:00:00\t0000000010\n"
                                "Stick/first-differs.txt\t01.01.1998\t10:00:00\t0000000010\n\n"
                                "Tip: Ok button"}),
      ops.Texts());
}

TEST(CompareCatalogs, DirectoryRetryMakesEveryMissingLevel) {
  Trees trees;
  // One level is there already, so only "new" below it has to be made for the first of the nested
  // files.
  fs::create_directories(trees.Recipient("old"));
  trees.AddSender("top.txt", "01.01.2000", "00:00:00");
  trees.AddSender("old/new/parent-present.txt", "01.01.2000", "00:00:00");
  // Nothing lives directly in "a" or "a/b": they are made with "a/b/c".
  trees.AddSender("a/b/c/deep.txt", "01.01.2000", "00:00:00");
  ScriptedOperator ops = Operator(SyncMode::kDateTime, true);
  CompareResult result = trees.Run(ops);
  EXPECT_EQ((std::map<std::string, std::string>{
                {"top.txt", "sender top.txt"},
                {"old", "<dir>"},
                {"old/new", "<dir>"},
                {"old/new/parent-present.txt", "sender old/new/parent-present.txt"},
                {"a", "<dir>"},
                {"a/b", "<dir>"},
                {"a/b/c", "<dir>"},
                {"a/b/c/deep.txt", "sender a/b/c/deep.txt"}}),
            Tree(trees.recipient_root()));
  EXPECT_EQ(0u, result.failed_copies);

  // New directories get the default permissions under the umask.
  struct stat st {};
  ASSERT_EQ(0, stat(trees.Recipient("a/b").c_str(), &st));
  // umask() can be read only by setting it, so it is cleared and put back at once. A file made
  // between the two calls would get wider permissions. With a umask of 022 the new directory is
  // expected to have mode 0755.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(0777u & ~mask, st.st_mode & 07777);
}

TEST(CompareCatalogs, FailedCopiesAreCountedWithTheFirstPath) {
  // The recipient's root lies one level deeper than the sender's, so that a
  // ".." in a relative path would lead the copy somewhere else.
  Trees trees("deep/stick");
  // At the root: the copy fails twice and no directory is made.
  trees.sender_records +=
      Record("01.01.2000", "00:00:00", "0000000010", trees.Sender("vanished.txt"));
  // A level of the directory part is a file on the recipient side.
  WriteFile(trees.Recipient("blocker"), "a file");
  trees.AddSender("blocker/inside.txt", "01.01.2000", "00:00:00");
  // A read-only recipient file is never overwritten, not even by root.
  // A differing pair whose directory went after the catalog was written:
  // this copy is tried once and makes no directory.
  trees.AddSender("gone/x.txt", "02.01.2000", "00:00:00");
  // The catalog names a file that is not on disk, nor is its directory, as if both had gone after
  // the scan.
  trees.recipient_records +=
      Record("01.01.2000", "00:00:00", "0000000010", trees.Recipient("gone/x.txt"));
  trees.AddSender("locked.txt", "02.01.2000", "00:00:00");
  trees.AddRecipient("locked.txt", "01.01.2000", "00:00:00");
  ASSERT_EQ(0, chmod(trees.Recipient("locked.txt").c_str(), 0444));
  // A relative path that steps out of the tree is never copied.
  WriteFile(trees.Sender("../outside.txt"), "sender outside");
  // This path does begin with the sender's root, so a check of the beginning alone would let it
  // pass.
  trees.sender_records +=
      Record("01.01.2000", "00:00:00", "0000000010", trees.Sender("../outside.txt"));
  trees.AddSender("fine.txt", "01.01.2000", "00:00:00");
  // Taken once everything is set up, so the check after the run finds any directory or leftover
  // that a failed copy made.
  std::map<std::string, std::string> before = Tree(trees.recipient_root());

  ScriptedOperator ops = Operator(SyncMode::kDateTime, true);
  CompareResult result = trees.Run(ops);
  // vanished.txt, blocker/inside.txt, gone/x.txt, locked.txt and ../outside.txt. The first of them
  // in the catalog is the path to be reported.
  EXPECT_EQ(5u, result.failed_copies);
  EXPECT_EQ(trees.Sender("vanished.txt"), result.first_failed_path);
  before["fine.txt"] = "sender fine.txt";
  EXPECT_EQ(before, Tree(trees.recipient_root()));
  // The recipient lies one level deeper than the sender, so here the target would be a file of its
  // own under "deep". With the roots side by side both paths would name the same file, and this
  // could not be checked.
  EXPECT_FALSE(Exists(trees.Recipient("../outside.txt")));
  EXPECT_EQ("sender outside", ReadFile(trees.Sender("../outside.txt")));
}

TEST(CompareCatalogs, ACopyThatFailsWhenItLandsCountsAtItsOwnRecord) {
  Trees trees;
  // Failures come to light at different moments here: one copy fails as it is started, another
  // only when it is renamed over its target. The first path reported must follow the order of the
  // records and not the order of the failures.
  trees.AddSender("a.txt", "01.01.2000", "00:00:00");
  trees.AddSender("lands-not.txt", "01.01.2000", "00:00:00");
  // Fails at once, before the copy above has landed and failed.
  trees.sender_records +=
      Record("01.01.2000", "00:00:00", "0000000010", trees.Sender("vanished.txt"));
  trees.AddSender("c.txt", "01.01.2000", "00:00:00");
  trees.AddRecipient("lands-not.txt", "01.01.1999", "00:00:00");
  // Set for the whole process and not for this tree, so it is taken back right after the run.
  platform::InjectCommitRenameFailure("lands-not.txt");
  ScriptedOperator ops = Operator(SyncMode::kDateTime, true);
  CompareResult result = trees.Run(ops);
  platform::InjectCommitRenameFailure("");
  EXPECT_EQ(2u, result.failed_copies);
  // lands-not.txt stands before vanished.txt in the catalog, though it fails later. Its old
  // content must still be there, since the rename did not happen.
  EXPECT_EQ(trees.Sender("lands-not.txt"), result.first_failed_path);
  EXPECT_EQ((std::map<std::string, std::string>{{"a.txt", "sender a.txt"},
                                                {"lands-not.txt", "recipient lands-not.txt"},
                                                {"c.txt", "sender c.txt"}}),
            Tree(trees.recipient_root()));
}

TEST(CompareCatalogs, CopiesLandBatchByBatch) {
  // More files than two batches hold; one of the last batch fails when it
  // lands, after a later record failed at once.
  constexpr std::size_t kFiles = 2 * platform::FileCopier::kMaxBatchFiles + 10;
  // The count is even whatever the batch size is, and so is this index. The file therefore falls
  // among those that have an older recipient copy, whose content must survive the failed rename.
  constexpr std::size_t kFailing = kFiles - 6;
  Trees trees;
  std::map<std::string, std::string> expected;
  for (std::size_t i = 0; i < kFiles; ++i) {
    std::string relative = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
    // A record without a file: its copy fails when it is started. It comes four records after the
    // one that fails on landing, so the order of the two failures is tested across a full
    // pipeline.
    if (i == kFiles - 2) {
      trees.sender_records +=
          Record("01.01.2000", "00:00:00", "0000000010", trees.Sender(relative));
      continue;
    }
    trees.AddSender(relative, "01.01.2000", "00:00:00");
    expected[relative] = "sender " + relative;
    // Half the files replace an older one and the other half are new, so a batch holds both kinds.
    if (i % 2 == 0) {
      trees.AddRecipient(relative, "01.01.1999", "00:00:00");
      if (i == kFailing) expected[relative] = "recipient " + relative;
    }
  }
  for (const char* d : {"d0", "d1", "d2"}) expected[d] = "<dir>";
  // The failure is given by the last part of the path, and the numbers make that part unique among
  // the files.
  platform::InjectCommitRenameFailure(("f" + std::to_string(kFailing)).c_str());
  ScriptedOperator ops = Operator(SyncMode::kDateTime, true);
  CompareResult result = trees.Run(ops);
  platform::InjectCommitRenameFailure("");
  EXPECT_EQ(2u, result.failed_copies);
  // Put together as in the loop above, where the directory is the index modulo 3.
  EXPECT_EQ(trees.Sender("d" + std::to_string(kFailing % 3) + "/f" + std::to_string(kFailing)),
            result.first_failed_path);
  EXPECT_EQ(expected, Tree(trees.recipient_root()));
  EXPECT_EQ(kFiles + 1, ops.progress.size()) << "one step per record and one at the end";
}

TEST(CompareCatalogs, WriteFailureWhileStagingKeepsTheOldTargetsAndLeavesNoTemporaryFile) {
  Trees trees;
  trees.AddSender("x.txt", "02.01.2000", "00:00:00");
  trees.AddRecipient("x.txt", "01.01.2000", "00:00:00");
  trees.AddSender("sub/y.txt", "02.01.2000", "00:00:00");
  trees.AddRecipient("sub/y.txt", "01.01.2000", "00:00:00");
  trees.AddSender("new/z.txt", "02.01.2000", "00:00:00");
  trees.AddSender("tiny", "02.01.2000", "00:00:00");
  WriteFile(trees.Sender("tiny"), "tiny");  // shorter than the failing write
  // Taken before the run, it holds the old recipient files. The entries added to it are then the
  // only changes allowed.
  std::map<std::string, std::string> expected = Tree(trees.recipient_root());
  expected["tiny"] = "tiny";
  // The retry made the directory, then the copy failed again.
  expected["new"] = "<dir>";
  // Copies of more than 5 bytes fail while they are written. "tiny" has 4 and gets through, which
  // shows that the pass goes on after the failures.
  platform::InjectCopyWriteFailureAfter(5);
  ScriptedOperator ops = Operator(SyncMode::kDateTime, true);
  CompareResult result = trees.Run(ops);
  platform::InjectCopyWriteFailureAfter(-1);
  EXPECT_EQ(3u, result.failed_copies);
  EXPECT_EQ(trees.Sender("x.txt"), result.first_failed_path);
  // The whole tree is compared, so a temporary file left beside a target would show up as an entry
  // too many.
  EXPECT_EQ(expected, Tree(trees.recipient_root()));
}

TEST(CompareCatalogs, NothingIsWrittenThroughALinkInTheRecipientTree) {
  for (SyncMode mode : {SyncMode::kDateTime, SyncMode::kCopyAll}) {
    Trees trees;
    // A sibling of the recipient's root, and so outside the tree the copies may write to.
    std::string outside = trees.recipient_root() + "-outside";
    fs::create_directories(outside);
    ASSERT_EQ(0, symlink(outside.c_str(), trees.Recipient("through").c_str()));
    trees.AddSender("through/new.txt", "01.01.2000", "00:00:00");
    // The retry would make the missing levels beyond the link.
    trees.AddSender("through/deeper/new.txt", "01.01.2000", "00:00:00");
    trees.AddSender("fine.txt", "01.01.2000", "00:00:00");
    ScriptedOperator ops = Operator(mode, true);
    CompareResult result = trees.Run(ops);
    EXPECT_TRUE(fs::is_empty(outside));
    // Both files below the link fail, and the directory behind it stays empty, without even a
    // "deeper" in it. The file beside the link is copied as usual.
    EXPECT_EQ(2u, result.failed_copies);
    EXPECT_EQ(trees.Sender("through/new.txt"), result.first_failed_path);
    EXPECT_EQ("sender fine.txt", ReadFile(trees.Recipient("fine.txt")));
  }
}

TEST(CompareCatalogs, ReadOnlyTargetsStayInEveryMode) {
  for (SyncMode mode : {SyncMode::kDateTime, SyncMode::kCopyAll}) {
    Trees trees;
    trees.AddSender("docs/locked.txt", "02.01.2000", "00:00:00");
    trees.AddRecipient("docs/locked.txt", "01.01.2000", "00:00:00");
    ASSERT_EQ(0, chmod(trees.Recipient("docs/locked.txt").c_str(), 0444));
    // In the DateTime mode the OK answers the prompt for the pair, yet the copy is still refused.
    // Copying everything asks nothing and meets the same refusal.
    ScriptedOperator ops = Operator(mode, false, {kAnswerOk});
    CompareResult result = trees.Run(ops);
    EXPECT_EQ("recipient docs/locked.txt", ReadFile(trees.Recipient("docs/locked.txt")));
    EXPECT_EQ(1u, result.failed_copies);
    EXPECT_EQ(trees.Sender("docs/locked.txt"), result.first_failed_path);
  }
}

TEST(CompareCatalogs, PathsLongerThanTheLimitAreNotCopied) {
  // The recipient's root is longer than the sender's: the target path
  // passes 259 characters where the source path does not.
  std::string long_root = "stick-" + std::string(200, 'r');
  Trees trees(long_root);
  // Fills the name until the source path has exactly 259 characters: Sender("") counts the root
  // with its separator, and 5 are for "docs/". The recipient's root is 206 - 4 = 202 characters
  // longer in its last part, which makes the target path 461 long.
  std::string relative = "docs/" + std::string(259 - trees.Sender("").size() - 5, 'n');
  ASSERT_EQ(259u, trees.Sender(relative).size());
  ASSERT_GT(trees.Recipient(relative).size(), 259u);
  trees.AddSender(relative, "01.01.2000", "00:00:00");
  trees.AddSender("short.txt", "01.01.2000", "00:00:00");
  ScriptedOperator ops = Operator(SyncMode::kDateTime, true);
  CompareResult result = trees.Run(ops);
  // No "docs" appears either, so the path is refused before a directory is made for it.
  EXPECT_EQ((std::map<std::string, std::string>{{"short.txt", "sender short.txt"}}),
            Tree(trees.recipient_root()));
  EXPECT_EQ(1u, result.failed_copies);
  EXPECT_EQ(trees.Sender(relative), result.first_failed_path);
}

TEST(CompareCatalogs, CopyAllCopiesEverythingWithoutTheRecipientCatalog) {
  Trees trees;
  trees.AddSender("same.txt", "12.03.1998", "10:00:00");
  trees.AddRecipient("same.txt", "12.03.1998", "10:00:00");
  trees.AddSender("older.txt", "01.01.1990", "10:00:00");
  trees.AddRecipient("older.txt", "01.01.2020", "10:00:00");
  trees.AddSender("new/sub/file.txt", "01.01.1990", "10:00:00");
  // Only this catalog is written, and RunOn() is called instead of Run(), which would create the
  // recipient's catalog as well.
  WriteFile(trees.SenderCatalog(), trees.sender_records);
  // No recipient catalog at all: it is never read.
  ScriptedOperator ops = Operator(SyncMode::kCopyAll, false, {kAnswerCancel, kAnswerCancel});
  CompareResult result =
      trees.RunOn(ops, trees.SenderCatalog(), trees.RecipientCatalog() + ".absent");
  // The scripted Cancels must stay unused. Every sender file is copied, the equal one and the one
  // older than its target included.
  EXPECT_TRUE(ops.prompts.empty());
  EXPECT_EQ((std::map<std::string, std::string>{{"same.txt", "sender same.txt"},
                                                {"older.txt", "sender older.txt"},
                                                {"new", "<dir>"},
                                                {"new/sub", "<dir>"},
                                                {"new/sub/file.txt", "sender new/sub/file.txt"}}),
            Tree(trees.recipient_root()));
  EXPECT_EQ(0u, result.failed_copies);
  EXPECT_EQ(Steps(4), ops.progress);
}

TEST(CompareCatalogs, ProgressStepsOncePerReadTheLastOneIncluded) {
  // `steps` is the number of reads: one for each whole record, one for a piece at the end, and one
  // that finds nothing more.
  struct Case {
    const char* name;
    std::vector<std::string> records;
    int steps;
  } cases[] = {
      {"empty", {}, 1},
      {"one", {Record("01.01.2000", "00:00:00", "0000000001", "/x/file")}, 2},
      // Short paths are skipped but still read.
      {"short paths",
       {Record("01.01.2000", "00:00:00", "0000000001", "abc"),
        Record("01.01.2000", "00:00:00", "0000000001", ""),
        Record("01.01.2000", "00:00:00", "0000000001", "/x/file")},
       4},
      // A catalog cut short: the piece at its end is one more read.
      {"cut",
       {Record("01.01.2000", "00:00:00", "0000000001", "/x/file"), std::string(100, 'z')},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trees trees;
    for (const std::string& record : c.records) trees.sender_records += record;
    // The path lies below neither root, so nothing is copied in these runs. Only the reads are
    // counted.
    trees.recipient_records = Record("01.01.2000", "00:00:00", "0000000001", "/x/file");
    ScriptedOperator ops = Operator(SyncMode::kDateTime, false);
    trees.Run(ops);
    EXPECT_EQ(Steps(c.steps), ops.progress);
  }
}

TEST(CompareCatalogs, PathsOfThreeCharactersOrFewerAreSkippedOnBothSides) {
  // With "." as a root, a one-letter name survives the cut of the root and
  // its separator: only the length of the whole path skips "./a".
  struct Case {
    // Tells which side has "." as its root; the other keeps its full path. "./a" has 3 characters
    // and is skipped, "./ab" has 4 and is taken.
    bool sender_is_dot;
    std::vector<std::string> texts;
    std::map<std::string, std::string> recipient_tree;
  } cases[] = {
      {true, {"Work/ab"}, {{"ab", "sender ab"}}},
      // The recipient's "./a" is skipped, so the sender's "a" counts as missing.
      {false, {"Work/a"}, {{"a", "sender a"}, {"ab", "recipient ab"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sender_is_dot ? "sender root ." : "recipient root .");
    UseEnglish = true;
    Trees trees;
    for (const char* name : {"a", "ab"}) {
      WriteFile(trees.Sender(name), std::string("sender ") + name);
      std::string sender_path = c.sender_is_dot ? std::string("./") + name : trees.Sender(name);
      trees.sender_records += Record("01.01.2000", "00:00:00", "0000000010", sender_path);
      if (!c.sender_is_dot) {
        WriteFile(trees.Recipient(name), std::string("recipient ") + name);
        trees.recipient_records +=
            Record("01.01.2000", "00:00:00", "0000000010", std::string("./") + name);
      }
    }
    // The table must say "." as well, since a record is matched against its entry's path as text.
    trees.SetRootInTable(c.sender_is_dot, ".");
    // Puts the working directory back when the block ends, also after a failed check. It is
    // declared after `trees` and so destroyed before it, which means the process has left the
    // temporary directory by the time that goes.
    struct WorkingDirectory {
      fs::path before = fs::current_path();
      ~WorkingDirectory() { fs::current_path(before); }
    } restore;
    // "." now means the root of the chosen side, so the relative records lead to the files just
    // written.
    fs::current_path(c.sender_is_dot ? trees.sender_root() : trees.recipient_root());
    ScriptedOperator ops = Operator(SyncMode::kDateTime, false, {kAnswerOk, kAnswerOk});
    CompareResult result = trees.Run(ops);
    EXPECT_EQ(c.texts, ops.Texts());
    // With the recipient as ".", its file "a" does exist but has no usable record. The sender's
    // "a" is thus offered as missing, and the OK replaces it. "ab" has equal times on both sides
    // and stays.
    EXPECT_EQ(c.recipient_tree, Tree(trees.recipient_root()));
    EXPECT_EQ(0u, result.failed_copies);
    EXPECT_EQ(Steps(3), ops.progress);
  }
}

// A record whose path does not begin with its entry's Path and a separator
// came from no scan of that entry: cutting the Path's length off it would
// name some other file. It is skipped and counted as a failure; on the
// recipient side nothing is copied at all, since any sender file could then
// look missing.
TEST(CompareCatalogs, RecordsOutsideTheirEntryAreSkippedAndCounted) {
  struct Case {
    // The path is made by a function, because it depends on a temporary directory that exists only
    // once the case runs.
    const char* what;
    bool sender_side;
    std::string (*path)(const Trees&);
  } cases[] = {
      {"sender, other directory of the same length", true,
       [](const Trees& t) {
         return t.sender_root().substr(0, t.sender_root().size() - 1) + "X/a.txt";
       }},
      {"sender, Path without its separator", true,
       [](const Trees& t) { return t.sender_root() + "Xa.txt"; }},
      {"recipient, other directory of the same length", false,
       [](const Trees& t) {
         return t.recipient_root().substr(0, t.recipient_root().size() - 1) + "X/b.txt";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Trees trees;
    trees.AddSender("new.txt", "01.01.2000", "00:00:00");
    trees.AddRecipient("keep.txt", "01.01.2000", "00:00:00");
    // These files have no record under their own paths yet. They are what a blind cut would reach:
    // taking root and separator off ".../worX/a.txt" or ".../workXa.txt" leaves "a.txt" both
    // times.
    WriteFile(trees.Sender("a.txt"), "sender a.txt");
    WriteFile(trees.Sender("b.txt"), "sender b.txt");
    WriteFile(trees.Recipient("b.txt"), "newer recipient b.txt");
    // Older than the recipient's file, so copying it would be a loss. The test sees to it that
    // this happens on neither side.
    trees.AddSender("b.txt", "01.01.1999", "00:00:00");
    std::string record = Record("01.01.2000", "00:00:00", "0000000010", c.path(trees));
    if (c.sender_side) {
      trees.sender_records += record;
      // Here the recipient's b.txt has a proper record that is newer than the sender's, so it
      // stays by the normal rule and only the stray sender record fails.
      trees.recipient_records +=
          Record("01.01.2001", "00:00:00", "0000000010", trees.Recipient("b.txt"));
    } else {
      trees.recipient_records += record;
    }
    ScriptedOperator ops = Operator(SyncMode::kDateTime, true);
    CompareResult result = trees.Run(ops);
    EXPECT_EQ(1u, result.failed_copies);
    EXPECT_EQ(c.path(trees), result.first_failed_path);
    EXPECT_FALSE(Exists(trees.Recipient("a.txt")));
    EXPECT_EQ("newer recipient b.txt", ReadFile(trees.Recipient("b.txt")));
    // A stray sender record costs only itself, and new.txt is still created. A stray recipient
    // record stops the copying, so new.txt must not appear.
    EXPECT_EQ(c.sender_side, Exists(trees.Recipient("new.txt")));
  }
}

TEST(CompareCatalogs, UnreadableCatalogEndsThePassBeforeAnythingIsDone) {
  Trees trees;
  trees.AddSender("a.txt", "01.01.2000", "00:00:00");
  trees.AddRecipient("a.txt", "01.01.1990", "00:00:00");
  // none
  trees.WriteCatalogs();
  // A missing recipient catalog must not make every sender file look new.
  std::string absent = trees.RecipientCatalog() + ".absent";
  // Either catalog may be the absent one. The sender's file is newer and the run quiet, so a pass
  // that went on regardless would replace the recipient's file.
  for (auto [sender, recipient] :
       {std::pair{absent, trees.RecipientCatalog()}, std::pair{trees.SenderCatalog(), absent}}) {
    ScriptedOperator ops = Operator(SyncMode::kDateTime, true);
    CompareResult result = trees.RunOn(ops, sender, recipient);
    EXPECT_TRUE(ops.prompts.empty());
    EXPECT_TRUE(ops.progress.empty());
    // An unreadable catalog is not counted among the failed copies; it is told by other fields of
    // the result, which the next test checks.
    EXPECT_EQ(0u, result.failed_copies);
    EXPECT_EQ("recipient a.txt", ReadFile(trees.Recipient("a.txt")));
  }
}

// Not an empty clean pass: the catalog is named with the system's reason.
TEST(CompareCatalogs, ACatalogThatCannotBeOpenedIsAFailureWithItsReason) {
  Trees trees;
  trees.AddSender("a.txt", "01.01.2000", "00:00:00");
  trees.AddRecipient("a.txt", "01.01.1990", "00:00:00");
  trees.WriteCatalogs();
  std::string absent = trees.RecipientCatalog() + ".absent";
  // A directory at the catalog's name is the second kind of failure: something is there, but it
  // cannot be read as a file.
  std::string directory = trees.RecipientCatalog() + ".dir";
  fs::create_directories(directory);
  // `unread` is the catalog that must be named. Copying everything appears only with a bad sender
  // catalog, because it does not read the recipient's.
  struct Case {
    std::string sender;
    std::string recipient;
    std::string unread;
    SyncMode mode;
  } cases[] = {
      {absent, trees.RecipientCatalog(), absent, SyncMode::kDateTime},
      {trees.SenderCatalog(), absent, absent, SyncMode::kDateTime},
      {trees.SenderCatalog(), directory, directory, SyncMode::kFileSize},
      {directory, trees.RecipientCatalog(), directory, SyncMode::kCopyAll},
  };
  for (const Case& c : cases) {
    ScriptedOperator ops = Operator(c.mode, true);
    CompareResult result = trees.RunOn(ops, c.sender, c.recipient);
    EXPECT_EQ(c.unread, result.unread_catalog);
    EXPECT_NE(std::string::npos, result.unread_reason.find(c.unread)) << result.unread_reason;
    // One failure and nothing else is told, with the same path and reason as in the result, so the
    // operator and the caller learn the same.
    ASSERT_EQ(1u, ops.events.size()) << c.unread;
    EXPECT_EQ(RunAction::kFail, ops.events[0].action);
    EXPECT_EQ(c.unread, ops.events[0].path);
    EXPECT_EQ(result.unread_reason, ops.events[0].reason);
    EXPECT_EQ("recipient a.txt", ReadFile(trees.Recipient("a.txt")));
  }
}

namespace {

// Swaps the recipient catalog for a directory while the counts are shown,
// between the scans and the comparison.
class CatalogSwappingOperator : public ScriptedOperator {
 public:
  // The path to swap. It must be set before the run.
  std::string catalog;

 protected:
  int Prompt(const char* text, const char* caption, bool ok_cancel, bool owned) override {
    // rfind() from position 0 matches only at the beginning of the text. The words are the English
    // ones, so the test must choose that language or the swap would not take place.
    if (std::string(text).rfind("Search operation is completed", 0) == 0) {
      fs::remove(catalog);
      fs::create_directories(catalog);
    }
    // The prompt is still passed on to the scripted operator, so it is recorded and answered like
    // any other.
    return ScriptedOperator::Prompt(text, caption, ok_cancel, owned);
  }
};

class NoPrograms : public ProgramRunner {
 public:
  bool Start(const std::string&, const std::vector<std::string>&, bool, int*) override {
    // Being asked to start a program is a failure of the test in itself; the false only gives the
    // caller an answer.
    ADD_FAILURE() << "no program is started in a comparison";
    return false;
  }
};

}  // namespace

TEST(CompareCatalogs, TheRunShowsAnUnreadableCatalogAndEndsInFailure) {
  UseEnglish = true;
  ScopedTempDir dir;
  std::string temp = dir.Join("temp");
  fs::create_directories(temp);
  // The run puts its catalogs into this directory, which is how the test knows the name of the one
  // to swap.
  setenv("TEMP", temp.c_str(), 1);
  WriteFile(dir.Join("work/a.txt"), "sender");
  WriteFile(dir.Join("stick/a.txt"), "recipient");
  // The sender's file is the newer one, so it would be copied if the comparison went ahead in
  // spite of the lost catalog.
  SetMtime(dir.Join("work/a.txt"), 1000000000);
  SetMtime(dir.Join("stick/a.txt"), 900000000);
  SetupTable table;
  table.entries[0].Name.Assign("Work");
  table.entries[0].Path.Assign(dir.Join("work"));
  table.entries[1].Name.Assign("Stick");
  table.entries[1].Path.Assign(dir.Join("stick"));
  table.Count = 2;
  CatalogSwappingOperator ops;
  ops.catalog = temp + "/liste2.txt";
  ops.SetMode(SyncMode::kDateTime);
  ops.checked[kQuietBox] = true;
  ops.SetItems({"Stick", "Work"});
  ops.Select("Work", "Stick");
  NoPrograms runner;

  EXPECT_EQ(SyncOutcome::kFailures, Synchronize(table, ops, runner));
  // The first prompt shows the counts and triggers the swap, the second reports the catalog that
  // could not be read.
  ASSERT_EQ(2u, ops.prompts.size());
  EXPECT_EQ("ErrorMessage", ops.prompts[1].caption);
  // Then the system's reason in parentheses, whatever the platform calls it.
  std::string head = "Cannot read file " + ops.catalog +
                     " completely, the directories were not compared completely!\n(";
  EXPECT_EQ(head, ops.prompts[1].text.substr(0, head.size()));
  // The head ends with the opening parenthesis. More than one character after it means that a
  // reason stands before the closing one.
  EXPECT_GT(ops.prompts[1].text.size(), head.size() + 1);
  EXPECT_EQ(')', ops.prompts[1].text.back());
  EXPECT_EQ("recipient", ReadFile(dir.Join("stick/a.txt")));
  EXPECT_EQ(kAnswerOk, ops.close_result);
  unsetenv("TEMP");
}

// A name ending in the fill character is read back without that end; the run
// takes such paths as its scans noted them, beside the names without it.
TEST(CompareCatalogs, NamesEndingInTheFillAreComparedAndCopiedAsTheyAre) {
  UseEnglish = true;
  ScopedTempDir dir;
  std::string temp = dir.Join("temp");
  fs::create_directories(temp);
  setenv("TEMP", temp.c_str(), 1);
  constexpr std::int64_t kOld = 900000000;
  constexpr std::int64_t kNew = 1000000000;
  // Each file: its time on the sender's side and on the recipient's (0: not
  // there), and whose content it holds after the run.
  struct File {
    const char* name;
    std::int64_t sender;
    std::int64_t recipient;
    const char* after;
  } files[] = {
      {"a", kNew, kOld, "sender"},         {"a#", kNew, kOld, "sender"},
      {"b", kNew, kOld, "sender"},         {"b#", 0, kNew, "recipient"},
      {"c", kNew, kOld, "sender"},         {"c#", kNew, 0, "sender"},
      {"d", 0, kOld, "recipient"},         {"d#", kNew, 0, "sender"},
      {"deep/e", kOld, kNew, "recipient"}, {"deep/e#", kNew, kOld, "sender"},
      {"deep/f#", kNew, 0, "sender"},      {"deep/f##", kOld, kNew, "recipient"},
      {"deep/g", kNew, kOld, "sender"},    {"deep/g#", kOld, kNew, "recipient"},
      {"deep/h", kOld, kOld, "recipient"}, {"deep/h#", kNew, kNew, "recipient"},
  };
  for (const File& f : files) {
    // Writes a file on each side that has a time for it. The first letter of the side, 'w' for
    // work, chooses the content.
    for (auto [side, when] : {std::pair{"work/", f.sender}, std::pair{"stick/", f.recipient}}) {
      if (when == 0) continue;
      std::string path = dir.Join(side + std::string(f.name));
      WriteFile(path, std::string(side[0] == 'w' ? "sender" : "recipient"));
      SetMtime(path, when);
    }
  }
  SetupTable table;
  table.entries[0].Name.Assign("Work");
  table.entries[0].Path.Assign(dir.Join("work"));
  table.entries[1].Name.Assign("Stick");
  table.entries[1].Path.Assign(dir.Join("stick"));
  table.Count = 2;
  NoPrograms runner;

  // The second round runs on what the first one left. Copies carry the sender's times, so the
  // pairs just copied are equal by then, and the recipient's newer files stay newer.
  for (int round = 0; round < 2; ++round) {
    ScriptedOperator ops;
    ops.SetMode(SyncMode::kDateTime);
    ops.checked[kQuietBox] = true;
    ops.SetItems({"Stick", "Work"});
    ops.Select("Work", "Stick");
    EXPECT_EQ(SyncOutcome::kFinished, Synchronize(table, ops, runner)) << round;
    // Names with and without the fill at the end are checked side by side. For example, d# must be
    // created from the sender while d, which only the recipient has, keeps its content.
    for (const File& f : files) {
      EXPECT_EQ(f.after, ReadFile(dir.Join("stick/" + std::string(f.name))))
          << f.name << " after round " << round;
    }
    // Keeps just the events that changed something or failed, by path. Any others are left out, so
    // the second round can be checked with an empty map.
    std::map<std::string, RunAction> changed;
    for (const EventRecord& e : ops.events) {
      if (e.action == RunAction::kCreate || e.action == RunAction::kOverwrite ||
          e.action == RunAction::kFail)
        changed[e.path] = e.action;
    }
    if (round == 0) {
      EXPECT_EQ((std::map<std::string, RunAction>{{"a", RunAction::kOverwrite},
                                                  {"a#", RunAction::kOverwrite},
                                                  {"b", RunAction::kOverwrite},
                                                  {"c", RunAction::kOverwrite},
                                                  {"c#", RunAction::kCreate},
                                                  {"d#", RunAction::kCreate},
                                                  {"deep/e#", RunAction::kOverwrite},
                                                  {"deep/f#", RunAction::kCreate},
                                                  {"deep/g", RunAction::kOverwrite}}),
                changed);
    } else {
      EXPECT_TRUE(changed.empty()) << "a second run finds nothing to do";
    }
  }
  unsetenv("TEMP");
}

TEST(CompareCatalogs, CatalogsOfRealTreesAndASecondRunWithNothingLeftToDo) {
  // The prompt at the end holds local times, so the zone must be known: 900,000,000 is 09.07.1998
  // 16:00:00 in UTC. tzset() makes the C library take up the new value.
  setenv("TZ", "UTC", 1);
  tzset();
  UseEnglish = true;
  Trees trees;
  auto file = [](const std::string& path, const std::string& content, std::int64_t mtime) {
    WriteFile(path, content);
    SetMtime(path, mtime);
  };
  file(trees.Sender("newer.txt"), "sender newer", 1'000'000'000);
  file(trees.Recipient("newer.txt"), "recipient newer", 900'000'000);
  file(trees.Sender("older.txt"), "sender older", 900'000'000);
  file(trees.Recipient("older.txt"), "recipient older", 1'000'000'000);
  file(trees.Sender("same.txt"), "sender same", 950'000'000);
  file(trees.Recipient("same.txt"), "recipient same", 950'000'000);
  file(trees.Sender("new/deep/file.txt"), "sender new", 950'000'000);
  // Scans both trees anew for each pass and then uses RunOn(). Run() would replace the scanned
  // catalogs with the hand-made records, of which there are none here.
  auto run = [&](ScriptedOperator& ops) {
    BuildCatalog(ops, trees.SenderCatalog().c_str(), (trees.sender_root() + "/*").c_str());
    BuildCatalog(ops, trees.RecipientCatalog().c_str(), (trees.recipient_root() + "/*").c_str());
    return trees.RunOn(ops, trees.SenderCatalog(), trees.RecipientCatalog());
  };

  ScriptedOperator quiet = Operator(SyncMode::kDateTime, true);
  EXPECT_EQ(0u, run(quiet).failed_copies);
  EXPECT_TRUE(quiet.prompts.empty());
  EXPECT_EQ((std::map<std::string, std::string>{{"newer.txt", "sender newer"},
                                                {"older.txt", "recipient older"},
                                                {"same.txt", "recipient same"},
                                                {"new", "<dir>"},
                                                {"new/deep", "<dir>"},
                                                {"new/deep/file.txt", "sender new"}}),
            Tree(trees.recipient_root()));

  // The copies carry the sender's times: only the newer recipient file
  // still differs.
  ScriptedOperator asking = Operator(SyncMode::kDateTime, false, {kAnswerCancel});
  run(asking);
  // A single prompt is left. newer.txt took the sender's time with its copy and same.txt was equal
  // from the start, so neither is asked about again.
  EXPECT_EQ((std::vector<std::string>{"Work/older.txt\t09.07.1998\t16:00:00\t0000000012\n"
                                      "Stick/older.txt\t09.09.2001\t01:46:40\t0000000015\n\n"
                                      "Tip: Cancel button"}),
            asking.Texts());
}

namespace {

/// What a pass decided: its prompts and the files it copied.
struct Outcome {
  // Kept in the order asked, so two passes are equal only if they ask the same things in the same
  // order.
  std::vector<std::pair<std::string, std::string>> prompts;  // text, caption
  std::map<std::string, std::string> recipient_tree;
};

struct PlainRecord {
  std::string date, time, size, path;
};

// Undoes Record() without help from the engine: the date is at 0, the time at 11, the size at 20
// and the path at 31, each behind a tab. The fill is taken off the end, so "g##" comes back as
// "g", as the pass is expected to read it.
PlainRecord Parse(const std::string& record) {
  std::string path = record.substr(31, 260);
  while (!path.empty() && path.back() == '#') path.pop_back();
  return {record.substr(0, 10), record.substr(11, 8), record.substr(20, 10), path};
}

/// The pass as written first: a search of the whole recipient catalog from
/// its first record for every sender record. Copies are made by hand.
Outcome SequentialPass(const std::vector<PlainRecord>& sender,
                       const std::vector<PlainRecord>& recipient, std::size_t sender_root_length,
                       std::size_t recipient_root_length, SyncMode mode, bool quiet,
                       std::deque<int> answers, const Trees& trees) {
  // The model that the real pass is measured against. It writes nothing: the copies are collected
  // by relative path and laid over the tree as it is now, so it must be called before the real run
  // changes that tree.
  Outcome outcome;
  std::map<std::string, std::string> copies;
  auto ask = [&](const std::string& text, const char* caption) {
    outcome.prompts.push_back({text, caption});
    // Once the answers run out a prompt counts as cancelled. The scripted operator has to do the
    // same, or the two passes would part there.
    if (answers.empty()) return static_cast<int>(kAnswerCancel);
    int answer = answers.front();
    answers.pop_front();
    return answer;
  };
  for (const PlainRecord& s : sender) {
    if (s.path.size() <= 3) continue;
    // Takes off the root and its separator. The path must lie under the root; the random catalogs
    // hold only such paths and those of at most 3 characters, skipped just above.
    std::string relative = s.path.substr(sender_root_length + 1);
    bool found = false;
    for (const PlainRecord& r : recipient) {
      if (r.path.size() <= 3) continue;
      if (r.path.substr(recipient_root_length + 1) != relative) continue;
      found = true;
      // Ends the search with `found` set, so an equal file is neither copied nor taken for a
      // missing one. A later record of the same path is not looked at.
      if (r.date == s.date && r.time == s.time) break;
      bool preferred = IsSenderPreferred(mode, s.date, r.date, s.time, r.time, s.size, r.size);
      // In a quiet run this stands as the decision. Otherwise the prompt's answer replaces it, and
      // the preference remains only as the tip.
      int answer = preferred ? kAnswerOk : kAnswerCancel;
      if (!quiet) {
        std::string tip = UseEnglish
                              ? (preferred ? "Tip: Ok button" : "Tip: Cancel button")
                              : (preferred ? "Tip: Ok-Schaltfeld" : "Tip: Abbrechen-Schaltfeld");
        answer =
            ask("Work/" + relative + "\t" + s.date + "\t" + s.time + "\t" + s.size + "\nStick/" +
                    relative + "\t" + r.date + "\t" + r.time + "\t" + r.size + "\n\n" + tip,
                UseEnglish ? "Files are different! Accept copy ?"
                           : "Dateien unterscheiden sich! Übernehmen ?");
      }
      if (answer == kAnswerOk) copies[relative] = ReadFile(trees.Sender(relative));
      break;
    }
    if (found) continue;
    int answer = kAnswerOk;
    if (!quiet)
      answer = ask("Work/" + relative, UseEnglish ? "File not found! Create ?"
                                                  : "Datei existiert noch nicht! Anlegen ?");
    if (answer == kAnswerOk) copies[relative] = ReadFile(trees.Sender(relative));
  }
  outcome.recipient_tree = Tree(trees.recipient_root());
  // Adds files but no directories, which is enough because the test has made every directory on
  // both sides beforehand.
  for (const auto& [relative, content] : copies) outcome.recipient_tree[relative] = content;
  return outcome;
}

}  // namespace

TEST(CompareCatalogs, IndexedPassDecidesAsTheSequentialSearch) {
  // Names with case variants, '#' inside and at the end, in several
  // directories; every directory exists on both sides.
  const std::vector<std::string> directories = {"", "d/", "D/", "d/e/", "x#y/"};
  // "g##" and "h#" lose their ends in a catalog while "a#b" keeps its middle. With five
  // directories there are 30 possible paths.
  const std::vector<std::string> names = {"f.txt", "F.txt", "a#b", "g##", "h#", "abc"};
  const std::vector<std::string> dates = {"01.02.1998", "31.01.1998", "02.01.1998"};
  const std::vector<std::string> times = {"08:00:00", "09:00:00"};
  const std::vector<std::string> sizes = {"0000000100", "0000000099"};
  // A fixed seed, so a failing round comes back when the same program is run again. The round's
  // number is in the trace.
  std::mt19937 random(20261222);
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };

  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    Trees trees;
    UseEnglish = random() % 2;
    SyncMode mode = random() % 2 ? SyncMode::kDateTime : SyncMode::kFileSize;
    bool quiet = random() % 4 == 0;
    for (const std::string& directory : directories) {
      fs::create_directories(trees.Sender(directory));
      fs::create_directories(trees.Recipient(directory));
      for (const std::string& name : names) {
        // The name as the pass will read it: for "g##" the last other character is at 0, which
        // leaves 1 character, "g". Files are made under these names, so an agreed copy finds its
        // source and the failure count can be expected to be 0.
        std::string read_back = directory + name.substr(0, name.find_last_not_of('#') + 1);
        WriteFile(trees.Sender(read_back), "sender " + read_back);
        // About half the recipient's files are there, independent of the catalog. The pass must go
        // by the records and not by what it finds on disk.
        if (random() % 2) WriteFile(trees.Recipient(read_back), "recipient " + read_back);
      }
    }
    // Forty draws from 30 paths bring the same path up more than once, which tests that the first
    // record decides. Six possible date and time pairs make equal times common too.
    auto catalog = [&](const Trees& t, bool sender_side, int count) {
      std::vector<std::string> records;
      for (int i = 0; i < count; ++i) {
        std::string relative = pick(directories) + pick(names);
        std::string path = sender_side ? t.Sender(relative) : t.Recipient(relative);
        // About one record in fifteen gets a path of at most 3 characters once its fill is gone,
        // to be skipped on either side but still counted as a read.
        if (random() % 15 == 0) path = pick({"", "ab", "/x#", "abc"});  // short paths
        records.push_back(Record(pick(dates), pick(times), pick(sizes), path));
      }
      return records;
    };
    std::vector<std::string> sender_records = catalog(trees, true, 40);
    std::vector<std::string> recipient_records = catalog(trees, false, 40);
    std::deque<int> answers;
    // Up to 40 prompts can come, so a round may also use up the answers and go on with cancelled
    // ones.
    for (int i = 0; i < 30; ++i) answers.push_back(random() % 2 ? kAnswerOk : kAnswerCancel);

    std::vector<PlainRecord> sender, recipient;
    // Each record goes two ways: parsed for the model and raw into the catalog that the real pass
    // reads.
    for (const std::string& record : sender_records) {
      sender.push_back(Parse(record));
      trees.sender_records += record;
    }
    for (const std::string& record : recipient_records) {
      recipient.push_back(Parse(record));
      trees.recipient_records += record;
    }
    // Must come before the real run, since it reads the recipient tree as its starting point. It
    // takes the answers by value, so the run below gets the same full list.
    Outcome expected = SequentialPass(sender, recipient, trees.sender_root().size(),
                                      trees.recipient_root().size(), mode, quiet, answers, trees);

    ScriptedOperator ops = Operator(mode, quiet, answers);
    CompareResult result = trees.Run(ops);
    Outcome actual;
    for (const PromptRecord& prompt : ops.prompts)
      actual.prompts.push_back({prompt.text, prompt.caption});
    actual.recipient_tree = Tree(trees.recipient_root());
    EXPECT_EQ(expected.prompts, actual.prompts);
    EXPECT_EQ(expected.recipient_tree, actual.recipient_tree);
    EXPECT_EQ(0u, result.failed_copies);
    // Forty records and the final read; the short paths count as well.
    EXPECT_EQ(Steps(41), ops.progress);
  }
}

namespace {

/// Swaps the directory `victim` for a link to `canary` the first time the
/// copier reaches it on the chosen side: after it is held, before anything
/// is read or written there.
class SwapWhenReached : public platform::CopyHooks {
 public:
  // `victim` is a full path as the hooks show it, and `source_side` chooses which of the two hooks
  // acts.
  SwapWhenReached(std::string victim, std::string canary, bool source_side)
      : victim_(std::move(victim)), canary_(std::move(canary)), source_side_(source_side) {}

  void Reached(const std::string& shown) override {
    if (!source_side_) Swap(shown);
  }
  void SourceReached(const std::string& shown) override {
    if (source_side_) Swap(shown);
  }
  bool swapped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return swapped_;
  }

 private:
  void Swap(const std::string& shown) {
    // The lock lets the swap happen once, even if the hooks are called from several threads.
    std::lock_guard<std::mutex> lock(mutex_);
    // Anything but the exact directory wanted is passed by, and so is a second call for it.
    if (swapped_ || shown != victim_) return;
    swapped_ = true;
    // The directory is renamed and not removed, so a descriptor already open on it goes on leading
    // to the same files, while its old path now leads to the canary.
    ASSERT_EQ(0, rename(victim_.c_str(), (victim_ + ".moved").c_str()));
    ASSERT_EQ(0, symlink(canary_.c_str(), victim_.c_str()));
  }

  std::mutex mutex_;
  std::string victim_;
  std::string canary_;
  bool source_side_;
  bool swapped_ = false;
};

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
  return st;
}

}  // namespace

TEST(CompareCatalogs, ADirectorySwappedForALinkIsNeitherReadNorWrittenThrough) {
  enum class When { kBeforeThePass, kOnceHeld };
  struct Case {
    const char* name;
    bool sender_side;
    When when;
    // Two when the link is already there as the pass begins, since it must be refused. None when
    // the swap comes later, since the copier then works through the directory it holds.
    unsigned failed;  ///< of the two files in the swapped directory
  } cases[] = {
      {"sender, before the pass", true, When::kBeforeThePass, 2},
      {"sender, once held", true, When::kOnceHeld, 0},
      {"recipient, before the pass", false, When::kBeforeThePass, 2},
      {"recipient, once held", false, When::kOnceHeld, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (SyncMode mode : {SyncMode::kDateTime, SyncMode::kCopyAll}) {
      Trees trees;
      // The canary: a directory of someone else's, holding files of the
      // very names the catalogs list.
      std::string canary = trees.recipient_root() + "-canary";
      WriteFile(canary + "/a.txt", "canary a");
      WriteFile(canary + "/b.txt", "canary b");
      ASSERT_EQ(0, chmod(canary.c_str(), 0700));
      // Kept for the comparison after the run, which would find a file that was added or changed
      // there.
      std::map<std::string, std::string> canary_before = Tree(canary);
      trees.AddSender("docs/a.txt", "02.01.2000", "00:00:00");
      trees.AddSender("docs/b.txt", "02.01.2000", "00:00:00");
      trees.AddSender("top.txt", "02.01.2000", "00:00:00");
      // The DateTime mode needs older recipient files with records to have something to replace.
      // Copying everything reads no recipient records, so the bare directory will do.
      if (mode == SyncMode::kDateTime) {
        trees.AddRecipient("docs/a.txt", "01.01.2000", "00:00:00");
        trees.AddRecipient("docs/b.txt", "01.01.2000", "00:00:00");
      } else {
        fs::create_directories(trees.Recipient("docs"));
      }
      std::string victim = c.sender_side ? trees.Sender("docs") : trees.Recipient("docs");
      ScriptedOperator ops = Operator(mode, true);
      CompareResult result;
      if (c.when == When::kBeforeThePass) {
        ASSERT_EQ(0, rename(victim.c_str(), (victim + ".moved").c_str()));
        ASSERT_EQ(0, symlink(canary.c_str(), victim.c_str()));
        result = trees.Run(ops);
      } else {
        SwapWhenReached swap(victim, canary, c.sender_side);
        // The hooks object lives only in this block, so the pointer is set back to the default
        // before it goes.
        trees.copy_hooks = &swap;
        result = trees.Run(ops);
        trees.copy_hooks = &platform::CopyFaults();
        // Without this the case could pass although the swap never took place.
        EXPECT_TRUE(swap.swapped());
      }
      EXPECT_EQ(c.failed, result.failed_copies);
      if (c.failed > 0) {
        EXPECT_EQ(trees.Sender("docs/a.txt"), result.first_failed_path);
      }
      EXPECT_EQ(canary_before, Tree(canary)) << "nothing written into the canary";
      EXPECT_EQ(0700u, StatOf(canary).st_mode & 07777) << "nor its mode changed";
      EXPECT_EQ("sender top.txt", ReadFile(trees.Recipient("top.txt")));
      // Whatever was copied came from the sender's own files, never the canary's.
      for (const auto& [path, content] : Tree(trees.recipient_root()))
        EXPECT_EQ(std::string::npos, content.find("canary")) << path;
      if (c.when == When::kOnceHeld) {
        // When the recipient's directory was swapped, the copies went into the one that was held,
        // which now has the name with ".moved". When the sender's was, they are in their usual
        // place.
        std::string docs = (c.sender_side ? trees.Recipient("docs") : victim + ".moved");
        EXPECT_EQ("sender docs/a.txt", ReadFile(docs + "/a.txt"));
        EXPECT_EQ("sender docs/b.txt", ReadFile(docs + "/b.txt"));
      }
    }
  }
}

TEST(CompareCatalogs, ALinkToAFileOfAnotherOwnerInTheSenderIsNotRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link another owner";
  Trees trees;
  std::string secret = trees.sender_root() + "-secret";
  WriteFile(secret, "secret");
  ASSERT_EQ(0, chmod(secret.c_str(), 0600));
  // Makes the record as well as a file. The file is then replaced by a link, so the catalog lists
  // a name that has become a link.
  trees.AddSender("own-link.txt", "02.01.2000", "00:00:00");
  WriteFile(trees.Sender("own-target"), "own");
  fs::remove(trees.Sender("own-link.txt"));
  ASSERT_EQ(0, symlink(trees.Sender("own-target").c_str(), trees.Sender("own-link.txt").c_str()));
  trees.AddSender("foreign-link.txt", "02.01.2000", "00:00:00");
  fs::remove(trees.Sender("foreign-link.txt"));
  ASSERT_EQ(0, symlink(secret.c_str(), trees.Sender("foreign-link.txt").c_str()));
  // lchown() changes the owner of the link itself and not of its target. Both targets belong to
  // the user running the test, so the owner of the link is all that sets the refused one apart;
  // root could open the target in spite of its mode.
  ASSERT_EQ(0, lchown(trees.Sender("foreign-link.txt").c_str(), 65534, 65534));
  ScriptedOperator ops = Operator(SyncMode::kCopyAll, true);
  CompareResult result = trees.Run(ops);
  EXPECT_EQ(1u, result.failed_copies);
  EXPECT_EQ(trees.Sender("foreign-link.txt"), result.first_failed_path);
  // The link of the same owner is followed, and the copy holds the target's content.
  EXPECT_EQ("own", ReadFile(trees.Recipient("own-link.txt")));
  EXPECT_FALSE(Exists(trees.Recipient("foreign-link.txt")));
}

// The catalog directory may be another user's: whoever owns it can put a
// catalog of their own, or a link, at the catalog's name after we wrote it.
// Such a catalog is never read, so its records cannot choose what is copied.
TEST(CompareCatalogs, ACatalogThatIsNotOursIsNotRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a catalog to another user";
  UseEnglish = true;
  struct Case {
    const char* what;
    // Changes the sender's catalog once it is written. `elsewhere` is a second path beside it, for
    // the cases that need one.
    void (*tamper)(const std::string& catalog, const std::string& elsewhere);
  } cases[] = {
      {"owned by another user",
       [](const std::string& catalog, const std::string&) {
         ASSERT_EQ(0, chown(catalog.c_str(), 65534, 65534));
       }},
      {"writable by others",
       [](const std::string& catalog, const std::string&) {
         ASSERT_EQ(0, chmod(catalog.c_str(), 0666));
       }},
      {"a link to a catalog elsewhere",
       [](const std::string& catalog, const std::string& elsewhere) {
         std::rename(catalog.c_str(), elsewhere.c_str());
         ASSERT_EQ(0, symlink(elsewhere.c_str(), catalog.c_str()));
       }},
      {"a second name of a file",
       [](const std::string& catalog, const std::string& elsewhere) {
         // The catalog keeps its owner, mode and content. All that changes is its link count,
         // which is now 2.
         ASSERT_EQ(0, link(catalog.c_str(), elsewhere.c_str()));
       }},
  };
  for (const Case& c : cases) {
    Trees trees;
    trees.AddSender("steered.txt", "02.01.1998", "08:00:00");
    trees.AddRecipient("steered.txt", "01.01.1998", "08:00:00");
    // The catalogs are written here and the run goes through RunOn(), because Run() would write
    // them again after the tampering.
    trees.WriteCatalogs();
    c.tamper(trees.SenderCatalog(), trees.SenderCatalog() + ".elsewhere");
    ScriptedOperator ops = Operator(SyncMode::kDateTime, true);
    trees.RunOn(ops, trees.SenderCatalog(), trees.RecipientCatalog());
    // The sender's record is the newer one and the run is quiet, so the recipient's file would
    // have been replaced if the catalog had been read.
    EXPECT_EQ("recipient steered.txt", ReadFile(trees.Recipient("steered.txt"))) << c.what;
  }
}

namespace {

/// The events of `ops`, as "action path (reason)", sorted: a preview tells
/// each copy as it is decided, the copier once it has landed.
std::vector<std::string> SortedEvents(const ScriptedOperator& ops) {
  // Sorting takes the order of telling out of the comparison, while the action, the path and the
  // reason must still agree word for word.
  std::vector<std::string> lines;
  for (const EventRecord& event : ops.events)
    lines.push_back(std::string(ActionWord(event.action)) + " " + event.path + " (" + event.reason +
                    ")");
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The preview and the copies on this machine are two implementations of one
// interface: on the same trees, in every mode of the pass, they tell the same
// outcomes and count the same, and the preview writes nothing.
TEST(CompareCatalogs, ThePreviewTellsWhatTheCopiesThenDo) {
  // Date and size favour the same side in each differing pair, so one set of files gives the
  // DateTime and the size mode the same choices.
  for (SyncMode mode : {SyncMode::kDateTime, SyncMode::kFileSize, SyncMode::kCopyAll}) {
    SCOPED_TRACE(std::string(ModeWord(mode)));
    Trees trees;
    trees.AddSender("new.txt", "01.01.2000", "00:00:00");
    trees.AddSender("a/newer.txt", "02.01.2000", "00:00:00", "0000000020");
    trees.AddRecipient("a/newer.txt", "01.01.2000", "00:00:00");
    trees.AddSender("a/older.txt", "01.01.2000", "00:00:00");
    trees.AddRecipient("a/older.txt", "02.01.2000", "00:00:00", "0000000020");
    trees.AddSender("a/b/same.txt", "01.01.2000", "00:00:00");
    trees.AddRecipient("a/b/same.txt", "01.01.2000", "00:00:00");
    trees.AddSender("locked.txt", "02.01.2000", "00:00:00", "0000000020");
    trees.AddRecipient("locked.txt", "01.01.2000", "00:00:00");
    ASSERT_EQ(0, chmod(trees.Recipient("locked.txt").c_str(), 0444));
    // A file for the sender and a directory for the recipient under one name. It has no record on
    // the recipient's side, so it is tried as a new file and must be refused by both.
    trees.AddSender("a/dir.txt", "01.01.2000", "00:00:00");
    fs::create_directories(trees.Recipient("a/dir.txt"));
    // The preview calls the comparison directly and not through Run(), so the catalogs have to be
    // there first. Both passes then read the same ones.
    trees.WriteCatalogs();
    auto before = Tree(trees.recipient_root());

    // The preview has to go first, since the copies change the tree it is meant to foretell.
    ScriptedOperator planned = Operator(mode, true);
    PreviewCopies preview(planned, trees.table().entries[0], trees.table().entries[1], false);
    CompareResult plan = CompareCatalogs(trees.table(), planned, trees.SenderCatalog().c_str(), 0,
                                         trees.RecipientCatalog().c_str(), 1, preview);
    EXPECT_EQ(before, Tree(trees.recipient_root()));

    ScriptedOperator done = Operator(mode, true);
    CompareResult result = trees.RunOn(done, trees.SenderCatalog(), trees.RecipientCatalog());
    EXPECT_EQ(SortedEvents(planned), SortedEvents(done));
    // locked.txt, which is read-only, and a/dir.txt, where a directory stands in the way. Both are
    // attempted in all three modes.
    EXPECT_EQ(2u, result.failed_copies);
    EXPECT_EQ(plan.failed_copies, result.failed_copies);
    EXPECT_EQ(plan.copied, result.copied);
    EXPECT_EQ(plan.first_failed_path, result.first_failed_path);
    // The operator's own tally is a second count of the copies, and it has to agree with the one
    // in the result.
    EXPECT_EQ(done.tally().copied(), result.copied);
  }
}

}  // namespace
