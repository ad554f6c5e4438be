// Whole runs of the start button's command, through the scripted operator on
// real temporary trees.

#include "engine/synchronize.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/run_lock.h"
#include "tests/support/scripted_operator.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The captions and texts down to kDone are the English ones and are compared in full, so a change
// of one blank or line break in the engine's wording fails the tests here. The German tests spell
// their texts out in place instead.
constexpr char kError[] = "ErrorMessage";
constexpr char kMessage[] = "Message";

constexpr char kNoSender[] = "No sender selected!";
constexpr char kNoRecipient[] = "No recipient selected!";
constexpr char kSameEntry[] = "Cannot process this copy!\n\tSender == Recipient!";
constexpr char kNested[] =
    "Cannot process this copy!\n\tSender inside Recipient or Recipient inside Sender!";
constexpr char kNoTemp[] =
    "Cannot find environmentvariable TEMP or TMP in your\n     AUTOEXEC.BAT! The Liste(1/2).txt "
    "files are not created!";
constexpr char kDeleteAndCopy[] =
    "First all recipient files are deleted,\nthen copy all sender files!\n\tNach <Ok> bitte "
    "warten ...";
constexpr char kDeletionFailed[] = "Error on execution of DOS command DELTREE!";
constexpr char kCopyFailed[] = "Error on execution of DOS command XCOPY!";
constexpr char kDeleteAndCopyDone[] =
    "Directories were successful synchronized with Delete Recipient/Copy all!\nPlease wait about "
    "3 minutes.";
constexpr char kNothingToCopy[] = "0 files to copy from sender! Exit.";
constexpr char kCopyAll[] = "Copy all sender files!\n\tPlease wait after <Ok> ...";
constexpr char kCopyAllFailed[] = "Error on execution DOS command: XCOPY!";
constexpr char kDone[] = "Synchronize directories successful completed!";

// The path goes into the expected text exactly as the table holds it, with nothing trimmed. The
// case with a path ending in "\r\n" relies on that: the line end has to show up in the message
// too.
std::string PathNotFound(const std::string& path) {
  return "Cannot find path: " + path + " !\nPlease proof that path in SETUP.DEF !";
}

// The numbers come as text because the message pads them to five places: one file is "    1",
// twelve files are "   12". Passing the padded form keeps the width under test as well as the
// count.
std::string Counts(const char* sender, const char* recipient) {
  return std::string("Search operation is completed !\n\nNumber of sender files\t=") + sender +
         ",\nNumber of recipient files\t=" + recipient + ".";
}

// One program start as the engine asked for it. The arguments stay a list, so a test can see that
// a path with blanks or quotes arrived as one argument, and wait tells a deletion that must end
// first from a copy that is merely started.
struct Call {
  std::string program;
  std::vector<std::string> arguments;
  bool wait = false;
};

/// Records every start instead of running anything.
class RecordingRunner : public ProgramRunner {
 public:
  // Holds refused starts too, because Start records before it looks at not_starting. A run whose
  // copy program cannot start therefore still shows two calls in the delete mode.
  std::vector<Call> calls;
  std::set<std::string> not_starting;
  // Handed to whichever program is started with a status pointer, not to one chosen program. In
  // the delete mode it acts as the deletion's exit status, since the copy is started without
  // waiting for its end.
  int exit_status = 0;

  // Recording comes first, then the refusal, then the status. A refused start leaves *status
  // untouched, so the engine has to go by the returned false and not by the number, and a null
  // status is accepted for callers that do not want one.
  bool Start(const std::string& program, const std::vector<std::string>& arguments, bool wait,
             int* status) override {
    calls.push_back({program, arguments, wait});
    if (not_starting.count(program)) return false;
    if (status) *status = exit_status;
    return true;
  }
};

/// Local calendar time to seconds since the epoch.
std::int64_t Local(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields{};
  // The tm fields count years from 1900 and months from 0, so Local(2001, 6, 15, 12, 0, 0) fills
  // in 101 and 5 and means noon on 15 June 2001 by the machine's own clock.
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // A negative value makes mktime work out whether daylight saving time is in force on that date.
  // With a fixed 0, summer dates would come out an hour off in zones that have it.
  fields.tm_isdst = -1;
  return std::mktime(&fields);
}

/// Puts back the variables the test directories are made under, which a
/// test may have pointed elsewhere.
struct CleanTemporaryVariables {
  // As a base class of World this runs before World's members are made, and so before tmp_ creates
  // its directory. Without it a TMPDIR left by an earlier case could name a directory that has
  // been removed together with that case's World.
  CleanTemporaryVariables() {
    // Initialised once, when the first World is built, which is before a test body here changes
    // TMPDIR. Later Worlds reuse that first value rather than what the previous case left behind.
    // An unset or empty variable counts as /tmp.
    static const std::string original = [] {
      const char* value = std::getenv("TMPDIR");
      return std::string(value && *value ? value : "/tmp");
    }();
    setenv("TMPDIR", original.c_str(), 1);
    // TEMP and TMP are cleared so that a value from an earlier case cannot leak in. World then
    // sets TEMP to its own directory; TMP stays unset unless a test sets it.
    unsetenv("TEMP");
    unsetenv("TMP");
  }
};

/// One setup table, operator, runner and temporary directory for a run.
struct World : CleanTemporaryVariables {
  // UseEnglish and TEMP belong to the whole process, so the World built last decides both. A test
  // that builds its own World must switch to German after that, and one with two Worlds must point
  // TEMP back if the first is to be used.
  World() {
    UseEnglish = true;
    temp_ = tmp_.Join("temp");
    fs::create_directories(temp_);
    setenv("TEMP", temp_.c_str(), 1);
  }

  /// A directory below the test's directory, made if missing.
  std::string Dir(const std::string& relative) {
    std::string path = tmp_.Join(relative);
    fs::create_directories(path);
    return path;
  }

  // Appends the entry straight to the table, without the setup file's reader, so a test can hold
  // names, paths and notes the reader would not pass on unchanged. Table order is the order of the
  // calls, which the guard tests depend on.
  void Add(const std::string& name, const std::string& path, const std::string& note = "") {
    SetupEntry& entry = table_.entries[table_.Count++];
    entry.Name.Assign(name);
    entry.Path.Assign(path);
    entry.Note.Assign(note);
    // Names beginning with "ex" in whatever case are kept out of the selection list. This is wider
    // than what the run looks for: "exStick" is missing from the list, yet it does not guard
    // Stick, as the guard test shows.
    bool guard = name.size() >= 2 && (name[0] == 'e' || name[0] == 'E') &&
                 (name[1] == 'x' || name[1] == 'X');
    if (!guard) listed_.push_back(name);
  }

  // Call it after the last Add, because the boxes are filled from the names collected so far. An
  // empty name leaves that side without a selection, which is how the cases for a missing sender
  // or recipient are set up.
  void Choose(const std::string& sender, const std::string& recipient) {
    ops_.SetItems(listed_);
    ops_.Select(sender, recipient);
  }

  // Uses the recording runner, so no program really runs. The comparison modes still change files
  // here, because the engine copies those itself; only the copy-all offer and the delete mode go
  // through the runner.
  SyncOutcome RunSync() { return Synchronize(table_, ops_, runner_); }
  // Runs the real programs. The copy is started without waiting, so the recipient's tree may be
  // incomplete when Synchronize returns; waiting here lets the caller look at the files
  // afterwards, and a result other than 0 fails the test.
  SyncOutcome RunWithTools() {
    SystemProgramRunner system;
    SyncOutcome outcome = Synchronize(table_, ops_, system);
    EXPECT_EQ(0, platform::WaitForStartedPrograms());
    return outcome;
  }

  // Built from temp_ and not from the environment. In a test that points TEMP elsewhere, this path
  // tells that nothing was written to the World's own directory, not where the catalogs went.
  std::string SenderCatalog() const { return temp_ + "/liste1.txt"; }
  std::string RecipientCatalog() const { return temp_ + "/liste2.txt"; }

  /// Every prompt as "caption|text".
  std::vector<std::string> Prompts() const {
    // Folding each prompt into one string lets a single comparison cover the number of prompts,
    // their order, captions and texts, so an extra or missing message fails as surely as a wrong
    // one.
    std::vector<std::string> all;
    for (const PromptRecord& p : ops_.prompts) all.push_back(p.caption + "|" + p.text);
    return all;
  }

  // Declared first, so it is made before the other members and destroyed after them. The
  // constructor body then derives temp_ from it, which means the catalog directory goes away with
  // the rest of the tree.
  ScopedTempDir tmp_;
  std::string temp_;
  SetupTable table_;
  ScriptedOperator ops_;
  RecordingRunner runner_;
  // The names the start window would offer, in the order they were added. Choose hands them to the
  // operator; tests that read a real setup file fill it through the reader's callback instead of
  // Add.
  std::vector<std::string> listed_;
};

// Inheriting World lets a test call Add, Dir and RunSync directly. Tests that loop over cases
// build a local World t for each one, so that no file, prompt or lock carries over; the fixture's
// own World then sits idle.
class SyncTest : public ::testing::Test, public World {};

// Builds the same "caption|text" form that World::Prompts returns, so the two have to change
// together.
std::string Caption(const char* caption, const std::string& text) {
  return std::string(caption) + "|" + text;
}

// Every check that stops a run before anything is written, and the dialog open.
TEST_F(SyncTest, FailedChecksShowTheirMessageAndWriteNothing) {
  // The message is a function and not a string because most paths in it lie under a temporary
  // directory that exists only once the case's World is built. It is called after the run, on the
  // same World that arrange changed.
  struct Case {
    const char* what;
    std::function<void(World&)> arrange;
    std::function<std::string(World&)> message;
  };
  std::vector<Case> cases = {
      {"no selection at all", [](World& t) { t.Choose("", ""); },
       [](World&) { return std::string(kNoSender); }},
      {"no recipient", [](World& t) { t.Choose("Work", ""); },
       [](World&) { return std::string(kNoRecipient); }},
      {"same entry by position", [](World& t) { t.Choose("Work", "Work"); },
       [](World&) { return std::string(kSameEntry); }},
      {"same entry by two equal names",
       [](World& t) {
         // Two entries with one name but different directories. The names alone make the run
         // refuse them, although copying from twin1 to twin2 would be possible by path.
         t.Add("Twin", t.Dir("twin1"));
         t.Add("Twin", t.Dir("twin2"));
         t.Choose("", "");
         // A selection by name could not tell the two Twins apart, so the positions are set
         // directly: 1 and 2 are different rows holding the same name.
         t.ops_.sender_selection = 1;  // items: Stick, Twin, Twin, Work
         t.ops_.recipient_selection = 2;
       },
       [](World&) { return std::string(kSameEntry); }},
      {"same directory by another path text",
       [](World& t) {
         // The text differs from Work's path but leads to the same directory, so comparing the two
         // strings would let the pair through. The check has to go by the directory that the path
         // reaches.
         t.Add("Again", t.tmp_.Join("work/../work/"));
         t.Choose("Work", "Again");
       },
       [](World&) { return std::string(kSameEntry); }},
      {"same directory through a link",
       [](World& t) {
         std::string link = t.tmp_.Join("link");
         // Here the sender is the link and the recipient the real directory. They must still count
         // as one, or the run would synchronize a tree with itself.
         symlink(t.tmp_.Join("work").c_str(), link.c_str());
         t.Add("Linked", link);
         t.Choose("Linked", "Work");
       },
       [](World&) { return std::string(kSameEntry); }},
      {"sender path missing, recipient not tested",
       [](World& t) {
         // Both directories are missing, yet the expected text names only the sender's. The sender
         // is tested first and the run ends there, so the user gets one message at a time.
         t.Add("Gone", t.tmp_.Join("gone"));
         t.Add("Lost", t.tmp_.Join("lost"));
         t.Choose("Gone", "Lost");
       },
       [](World& t) { return PathNotFound(t.tmp_.Join("gone")); }},
      {"recipient path missing",
       [](World& t) {
         t.Add("Gone", t.tmp_.Join("gone"));
         t.Choose("Work", "Gone");
       },
       [](World& t) { return PathNotFound(t.tmp_.Join("gone")); }},
      {"path with the line end a setup line without note leaves",
       [](World& t) {
         // The line end is part of the stored path, so no such directory is found even though work
         // itself exists. The message repeats the path with its line end.
         t.Add("Crlf", t.tmp_.Join("work") + "\r\n");
         t.Choose("Crlf", "Stick");
       },
       [](World& t) { return PathNotFound(t.tmp_.Join("work") + "\r\n"); }},
      {"catalog path too long for the temporary directory",
       [](World& t) {
         // A name of 250 characters is allowed by itself, but together with the path before it the
         // catalog's full path becomes too long. The run then reports that it has no temporary
         // directory and does not cut the name.
         std::string deep = t.temp_ + "/" + std::string(250, 'd');
         setenv("TEMP", deep.c_str(), 1);
         t.Choose("Work", "Stick");
       },
       [](World&) { return std::string(kNoTemp); }},
  };
  for (const Case& c : cases) {
    // Every case starts from the same valid pair with one file to copy, so the change made by
    // arrange is the sole reason for the run to stop.
    World t;
    t.Add("Work", t.Dir("work"));
    t.Add("Stick", t.Dir("stick"));
    WriteFile(t.tmp_.Join("work/a.txt"), "a");
    c.arrange(t);
    EXPECT_EQ(SyncOutcome::kStopped, t.RunSync()) << c.what;
    EXPECT_EQ(std::vector<std::string>{Caption(kError, c.message(t))}, t.Prompts()) << c.what;
    // A close_result of 0 means the dialog was not closed. After a failed check the user can
    // correct the selection and press the button again.
    EXPECT_EQ(0, t.ops_.close_result) << c.what;
    EXPECT_TRUE(t.runner_.calls.empty()) << c.what;
    EXPECT_FALSE(Exists(t.SenderCatalog())) << c.what;
    EXPECT_FALSE(Exists(t.tmp_.Join("stick/a.txt"))) << c.what;
  }
}

// Paths the reader had to cut or glue name a directory the line did not:
// here the parent of the named directory, or a sibling without the '='. The
// run stops at the path check, in every mode, before anything is written.
TEST_F(SyncTest, DamagedEntriesAreRefusedAtThePathCheck) {
  // Each case is one damaged line for one of the two sides. sender_damaged says which entry it
  // replaces; the other line of the setup file stays intact, so the message must name the damaged
  // entry and no other.
  struct Case {
    const char* what;
    bool sender_damaged;
    std::string (*line_path)(World&);  // the path as the line writes it
    std::string reason;
  };
  std::vector<Case> cases = {
      {"recipient cut at 259 characters to its parent", false,
       [](World& t) {
         // The first 259 characters are the parent followed by nothing but slashes, which the
         // system resolves to the parent. With a parent of 40 characters there are 219 slashes and
         // then "named", 264 in all; cut at 259, the entry would mean stick itself, along with its
         // keep.txt.
         std::string parent = t.Dir("stick");
         std::string path = parent + std::string(259 - parent.size(), '/') + "named";
         t.Dir("stick/named");
         return path;
       },
       "The path is longer than 259 characters."},
      {"recipient lost its '='", false,
       [](World& t) {
         // Without its '=' the path reads R2, and that directory exists as well. A test for
         // existence would pass, and the delete mode would empty a directory the setup line never
         // named.
         t.Dir("R=2");
         t.Dir("R2");
         WriteFile(t.tmp_.Join("R2/precious.txt"), "p");
         return t.tmp_.Join("R=2");
       },
       "A '=' or ';' inside the path was read as a separator."},
      {"recipient lost a ';' and a note", false,
       [](World& t) {
         // The part from ';' to '=' is taken for a note, which leaves R3. That directory is
         // created here so that the refusal cannot come from a path that is simply missing.
         t.Dir("R;2=3");
         t.Dir("R3");
         WriteFile(t.tmp_.Join("R3/precious.txt"), "p");
         return t.tmp_.Join("R;2=3");
       },
       "A '=' or ';' inside the path was read as a separator."},
      {"recipient ending in '=': its parent's sibling R", false,
       [](World& t) {
         // Only R is created, not the directory the line really names. What is left after the '='
         // is dropped exists, so this too would get past a plain existence check.
         t.Dir("R");
         WriteFile(t.tmp_.Join("R/precious.txt"), "p");
         return t.tmp_.Join("R=");
       },
       "A '=' or ';' inside the path was read as a separator."},
      {"recipient ending in ';x='", false,
       [](World& t) {
         t.Dir("R");
         WriteFile(t.tmp_.Join("R/precious.txt"), "p");
         return t.tmp_.Join("R;x=");
       },
       "A '=' or ';' inside the path was read as a separator."},
      {"recipient ending in ';note='", false,
       [](World& t) {
         t.Dir("R");
         WriteFile(t.tmp_.Join("R/precious.txt"), "p");
         return t.tmp_.Join("R;note=");
       },
       "A '=' or ';' inside the path was read as a separator."},
      {"sender lost its '='", true,
       [](World& t) {
         // The same loss on the sender's side. Nothing of the sender would be deleted, but the
         // recipient would be filled from S2, which is not the directory on the line.
         t.Dir("S2");
         WriteFile(t.tmp_.Join("S2/other.txt"), "o");
         return t.tmp_.Join("S=2");
       },
       "A '=' or ';' inside the path was read as a separator."},
  };
  // All seven lines run in all four modes, 28 runs in total, because the copy-all and delete modes
  // take other paths through the engine and must not reach their first step either.
  for (SyncMode mode : {SyncMode::kDateTime, SyncMode::kFileSize, SyncMode::kCopyAll,
                        SyncMode::kDeleteAndCopyAll}) {
    for (const Case& c : cases) {
      World t;
      std::string work = t.Dir("work");
      std::string stick = t.Dir("stick");
      WriteFile(work + "/a.txt", "a");
      WriteFile(stick + "/keep.txt", "k");
      std::string damaged = c.line_path(t);
      std::string content = c.sender_damaged ? "Work=" + damaged + "\nStick=" + stick + "\n"
                                             : "Work=" + work + "\nStick=" + damaged + "\n";
      WriteFile(t.tmp_.Join("setup.def"), content);
      // The reader gets an operator of its own, so messages shown while the setup file is read do
      // not end up among the prompts of the run, which are compared as a complete list.
      ScriptedOperator reader;
      ASSERT_EQ(ReadResult::kOpened,
                ReadSetupFile(
                    t.table_, reader, [&](const char* name) { t.listed_.push_back(name); },
                    t.tmp_.Join("setup.def")));
      // The damaged entry stays in the table and in the list. It is refused when a run uses it, so
      // the other entry of the same file remains usable.
      ASSERT_EQ(2, t.table_.Count);
      t.ops_.SetMode(mode);
      t.ops_.checked[kQuietBox] = true;
      // Quiet mode and two waiting OK answers clear the way for the whole run. If the check let
      // the entry through, nothing else would hold the run back, and the file checks below would
      // notice.
      t.ops_.answers = {kAnswerOk, kAnswerOk};
      t.Choose("Work", "Stick");
      EXPECT_EQ(SyncOutcome::kStopped, t.RunSync()) << c.what;
      std::string name = c.sender_damaged ? "Work" : "Stick";
      EXPECT_EQ(
          std::vector<std::string>{Caption(kError, "Cannot use entry: " + name + " !\n" + c.reason +
                                                       "\nPlease proof that entry in "
                                                       "SETUP.DEF !")},
          t.Prompts())
          << c.what;
      EXPECT_TRUE(t.runner_.calls.empty()) << c.what;
      EXPECT_FALSE(Exists(t.SenderCatalog())) << c.what;
      EXPECT_EQ("k", ReadFile(stick + "/keep.txt")) << c.what;
      EXPECT_FALSE(Exists(stick + "/a.txt")) << c.what;
      // The cases create different bystander directories, so the ones this case did not make are
      // skipped. For those that exist, the content must be untouched.
      for (const char* named : {"R/precious.txt", "R2/precious.txt", "R3/precious.txt"}) {
        if (!Exists(t.tmp_.Join(named))) continue;
        EXPECT_EQ("p", ReadFile(t.tmp_.Join(named))) << c.what;
      }
    }
  }
}

TEST_F(SyncTest, DamagedEntryInGerman) {
  UseEnglish = false;
  for (const char* line : {"=/a", ";x=/a"}) {
    World t;
    // Building World t has just set UseEnglish back to true, so the switch at the top of the test
    // no longer holds and has to be repeated.
    UseEnglish = false;
    t.Dir("work");
    WriteFile(t.tmp_.Join("setup.def"),
              "Work=" + t.tmp_.Join("work") + line + "\nStick=" + t.Dir("stick") + "\n");
    ScriptedOperator reader;
    ReadSetupFile(
        t.table_, reader, [&](const char* name) { t.listed_.push_back(name); },
        t.tmp_.Join("setup.def"));
    t.Choose("Work", "Stick");
    t.RunSync();
    EXPECT_EQ(std::vector<std::string>{"FehlerMeldung|Eintrag nicht verwendbar: Work !\nEin '=' "
                                       "oder ';' im Pfad wurde als Trennzeichen gelesen.\nBitte "
                                       "prüfen Sie diesen Eintrag in der Datei SETUP.DEF !"},
              t.Prompts());
  }
  World t;
  UseEnglish = false;
  // The 250 letters on top of the temporary directory's path push the line past 259 characters.
  // Work is the recipient in this run, so the length message is tried on the other side from the
  // separator message above.
  std::string path = t.Dir("work") + "/" + std::string(250, 'l');
  WriteFile(t.tmp_.Join("setup.def"), "Work=" + path + "\nStick=" + t.Dir("stick") + "\n");
  ScriptedOperator reader;
  ReadSetupFile(
      t.table_, reader, [&](const char* name) { t.listed_.push_back(name); },
      t.tmp_.Join("setup.def"));
  t.Choose("Stick", "Work");
  t.RunSync();
  EXPECT_EQ(std::vector<std::string>{"FehlerMeldung|Eintrag nicht verwendbar: Work !\nDer Pfad "
                                     "ist länger als 259 Zeichen.\nBitte prüfen Sie diesen "
                                     "Eintrag in der Datei SETUP.DEF !"},
            t.Prompts());
}

TEST_F(SyncTest, MissingPathsInGerman) {
  UseEnglish = false;
  Add("Work", Dir("work"));
  Add("Gone", tmp_.Join("gone"));
  // The German text for a missing sender is worded differently from the one for a missing
  // recipient. The run is made twice with the roles swapped, and both prompts are collected in one
  // list, sender first.
  Choose("Gone", "Work");
  RunSync();
  Choose("Work", "Gone");
  RunSync();
  std::string gone = tmp_.Join("gone");
  EXPECT_EQ((std::vector<std::string>{
                "FehlerMeldung|Pfad nicht gefunden: " + gone +
                    " !\nBitte prüfen Sie disen Pfad in der Datei SETUP.DEF !",
                "FehlerMeldung|Pfad nicht gefunden: " + gone +
                    " !\nBitte prüfen Sie den Pfad in der Datei SETUP.DEF !",
            }),
            Prompts());
}

// A recipient that is a file, or a link to one, is refused as not a
// directory in every mode, in both languages; nothing is written or run.
TEST(SyncRecipient, ThatIsAFileIsRefusedAsNotADirectory) {
  // The three loops give 2 x 4 x 2 = 16 runs, each in its own World. A link to a file has to be
  // refused like the file itself, so the test follows the link to see what kind of thing it
  // reaches.
  for (bool english : {true, false}) {
    for (SyncMode mode : {SyncMode::kDateTime, SyncMode::kFileSize, SyncMode::kCopyAll,
                          SyncMode::kDeleteAndCopyAll}) {
      for (bool link : {false, true}) {
        World t;
        UseEnglish = english;
        t.Add("Work", t.Dir("work"));
        WriteFile(t.tmp_.Join("work/a.txt"), "a");
        WriteFile(t.tmp_.Join("stick-file"), "a file");
        std::string recipient = t.tmp_.Join(link ? "stick-link" : "stick-file");
        if (link) {
          ASSERT_EQ(0, symlink(t.tmp_.Join("stick-file").c_str(), recipient.c_str()));
        }
        t.Add("Stick", recipient);
        t.ops_.SetMode(mode);
        t.Choose("Work", "Stick");
        t.RunSync();
        std::string expected = english
                                   ? "ErrorMessage|Not a directory: " + recipient +
                                         " !\nPlease proof that path in SETUP.DEF !"
                                   : "FehlerMeldung|Kein Verzeichnis: " + recipient +
                                         " !\nBitte prüfen Sie den Pfad in der Datei SETUP.DEF !";
        EXPECT_EQ(std::vector<std::string>{expected}, t.Prompts()) << static_cast<int>(mode);
        EXPECT_EQ("a file", ReadFile(t.tmp_.Join("stick-file")));
        EXPECT_TRUE(t.runner_.calls.empty());
      }
    }
  }
  // This test has no fixture, and its last rounds ran in German. The setting belongs to the
  // process, so it is put back here for code that runs later without building a World.
  UseEnglish = true;
}

TEST_F(SyncTest, NoTemporaryDirectoryAlsoInTheDeleteMode) {
  Add("Work", Dir("work"));
  Add("Stick", Dir("stick"));
  WriteFile(tmp_.Join("work/a.txt"), "a");
  // The directory is not created, and its length is what counts. The error is the single prompt
  // expected, so the lack of a place for the catalogs is found before the delete question is
  // asked, not after the user has agreed.
  setenv("TEMP", (temp_ + "/" + std::string(250, 'x')).c_str(), 1);
  ops_.SetMode(SyncMode::kDeleteAndCopyAll);
  Choose("Work", "Stick");
  EXPECT_EQ(SyncOutcome::kStopped, RunSync());
  EXPECT_EQ(std::vector<std::string>{Caption(kError, kNoTemp)}, Prompts());
  EXPECT_TRUE(runner_.calls.empty());
}

TEST_F(SyncTest, GuardFilesRefuseTheRunAndCloseTheDialog) {
  struct Case {
    const char* guard_name;
    bool blocks;
  } cases[] = {
      {"ExWork", true},   // the sender's guard
      {"ExStick", true},  // the recipient's guard
      {"EXWork", false},  // only "Ex" exactly is looked for
      {"exStick", false},
  };
  for (const Case& c : cases) {
    World t;
    t.ops_.checked[kQuietBox] = true;
    std::string guard_file = t.tmp_.Join("stick in use.flag");
    WriteFile(guard_file, "");
    // The file has no permissions left, so opening it may fail. A guard blocks by being there and
    // not by what it holds, and the test would catch a check done by opening the file.
    chmod(guard_file.c_str(), 0);  // unreadable, still there
    t.Add("Work", t.Dir("work"));
    // The note keeps its line end from the setup file and is shown as it is. That is why the
    // expected message has "\r\n\n" before " File", an empty line more than with a note that has
    // no line end.
    t.Add(c.guard_name, guard_file, "Stick is in use\r\n");
    t.Add("Stick", t.Dir("stick"));
    WriteFile(t.tmp_.Join("work/a.txt"), "a");
    t.Choose("Work", "Stick");
    SyncOutcome outcome = t.RunSync();
    // A name that does not match leaves the run to go on. The recipient is empty, so the run
    // reaches the copy-all offer, and as no answer is waiting it counts as cancelled; the counts
    // prompt proves that the guard check was passed.
    if (!c.blocks) {
      EXPECT_EQ(SyncOutcome::kCancelled, outcome) << c.guard_name << ": the copy-all offer";
      EXPECT_EQ(Caption(kMessage, Counts("    1", "    0")), t.Prompts().at(0)) << c.guard_name;
      continue;
    }
    EXPECT_EQ(SyncOutcome::kBusy, outcome) << c.guard_name;
    EXPECT_EQ(std::vector<std::string>{"ExistProofment|Stick is in use\r\n\n File " + guard_file +
                                       " exists already."},
              t.Prompts())
        << c.guard_name;
    // Unlike a failed path check, a guard closes the dialog, and it does so with Cancel.
    EXPECT_EQ(kAnswerCancel, t.ops_.close_result) << c.guard_name;
    EXPECT_FALSE(Exists(t.SenderCatalog())) << c.guard_name;
  }
}

TEST_F(SyncTest, GuardThatNamesADirectoryOrNothingDoesNotBlock) {
  // Covers a guard entry that points at a directory and one that points at nothing. Neither is an
  // existing file, so the run goes past the guards and shows its counts, which are 0 and 0 for the
  // two empty trees.
  for (bool directory : {true, false}) {
    World t;
    t.Add("Work", t.Dir("work"));
    t.Add("ExWork", directory ? t.Dir("guard-dir") : t.tmp_.Join("absent"), "note");
    t.Add("Stick", t.Dir("stick"));
    t.Choose("Work", "Stick");
    t.RunSync();
    EXPECT_EQ(Caption(kMessage, Counts("    0", "    0")), t.Prompts().at(0)) << directory;
    EXPECT_EQ(0, t.ops_.close_result);
  }
}

// One pass over the table for both guard names: the first guard in table
// order whose file exists decides, whichever of the two it guards.
TEST_F(SyncTest, FirstExistingGuardInTableOrderDecides) {
  struct Guard {
    const char* name;
    bool exists;
    const char* note;
  };
  struct Case {
    std::vector<Guard> guards;
    const char* shown;
  };
  // The first two cases swap the table order of the same two guards, so the message has to change
  // with the order and not with the role. The last two put an absent file first: it is skipped,
  // even when the next entry has the same name.
  std::vector<Case> cases = {
      {{{"ExStick", true, "recipient first"}, {"ExWork", true, "sender second"}},
       "recipient first"},
      {{{"ExWork", true, "sender first"}, {"ExStick", true, "recipient second"}}, "sender first"},
      {{{"ExStick", false, "absent"}, {"ExWork", true, "sender"}}, "sender"},
      {{{"ExWork", false, "absent"}, {"ExWork", true, "second of the name"}}, "second of the name"},
  };
  for (const Case& c : cases) {
    World t;
    t.Add("Work", t.Dir("work"));
    t.Add("Stick", t.Dir("stick"));
    std::string shown_path;
    for (std::size_t i = 0; i < c.guards.size(); ++i) {
      std::string path = t.tmp_.Join("guard" + std::to_string(i));
      if (c.guards[i].exists) WriteFile(path, "");
      // The guard expected in the message is found by its note, so the notes within one case must
      // differ. With two equal notes the later path would win and the expected text would name the
      // wrong file.
      if (std::string(c.guards[i].note) == c.shown) shown_path = path;
      t.Add(c.guards[i].name, path, c.guards[i].note);
    }
    t.Choose("Work", "Stick");
    EXPECT_EQ(SyncOutcome::kBusy, t.RunSync()) << c.shown;
    EXPECT_EQ(std::vector<std::string>{"ExistProofment|" + std::string(c.shown) + "\n File " +
                                       shown_path + " exists already."},
              t.Prompts());
    EXPECT_EQ(kAnswerCancel, t.ops_.close_result) << c.shown;
  }
}

TEST_F(SyncTest, GermanGuardMessage) {
  UseEnglish = false;
  std::string guard_file = tmp_.Join("flag");
  WriteFile(guard_file, "x");
  Add("Work", Dir("work"));
  Add("Stick", Dir("stick"));
  Add("ExStick", guard_file, "Nicht jetzt");
  Choose("Work", "Stick");
  EXPECT_EQ(SyncOutcome::kBusy, RunSync());
  EXPECT_EQ(std::vector<std::string>{"ExistenzPrüfung|Nicht jetzt\n Die Datei " + guard_file +
                                     " existiert."},
            Prompts());
}

TEST_F(SyncTest, CountsOfTwelveAndZeroOfferCopyAllCancelled) {
  Add("Work", Dir("work"));
  Add("Stick", Dir("stick"));
  // All twelve files lie in work/sub. The directory itself is not counted, so the message shows "
  // 12" and not 13.
  for (int i = 0; i < 12; ++i) WriteFile(tmp_.Join("work/sub/f" + std::to_string(i)), "x");
  Choose("Work", "Stick");
  ops_.answers = {kAnswerCancel};
  EXPECT_EQ(SyncOutcome::kCancelled, RunSync());
  EXPECT_EQ((std::vector<std::string>{Caption(kMessage, Counts("   12", "    0")),
                                      Caption(kMessage, kCopyAll)}),
            Prompts());
  EXPECT_TRUE(ops_.prompts[1].ok_cancel);
  EXPECT_TRUE(runner_.calls.empty());
  EXPECT_FALSE(Exists(SenderCatalog()));
  EXPECT_FALSE(Exists(RecipientCatalog()));
  // The outcome is kCancelled, yet the dialog closes with OK. Declining the copy-all offer ends
  // the program's work, while declining the delete question leaves the dialog open.
  EXPECT_EQ(kAnswerOk, ops_.close_result);
  EXPECT_FALSE(Exists(tmp_.Join("stick/sub")));
}

namespace {

/// Notes the size of the sender's catalog when a program starts.
class CatalogSizeAtStart : public RecordingRunner {
 public:
  explicit CatalogSizeAtStart(std::string catalog) : catalog_(std::move(catalog)) {}
  // The size is taken before the call is passed on, because the catalog is deleted by the time the
  // run has returned. In sizes, 0 means the file exists and is empty, while -1 means there is no
  // such file.
  bool Start(const std::string& program, const std::vector<std::string>& arguments, bool wait,
             int* status) override {
    sizes.push_back(Exists(catalog_) ? static_cast<long>(fs::file_size(catalog_)) : -1);
    return RecordingRunner::Start(program, arguments, wait, status);
  }
  std::vector<long> sizes;

 private:
  std::string catalog_;
};

}  // namespace

// A recipient with no file in its tree gets the copy-all offer whatever the
// sender's records say, so the sender is counted and none of its records
// written; what the recipient's scan leaves out (a dot directory's file) is
// no file of it.
TEST_F(SyncTest, IntoARecipientWithoutFilesTheSenderIsCountedNotRecorded) {
  Add("Work", Dir("work"));
  Add("Stick", Dir("stick"));
  for (int i = 0; i < 12; ++i) WriteFile(tmp_.Join("work/sub/f" + std::to_string(i)), "x");
  WriteFile(tmp_.Join("work/ends in#"), "x");
  fs::create_directories(tmp_.Join("stick/empty/deeper"));
  // The file lies in a directory whose name begins with a dot, which the scan leaves out. The
  // recipient therefore still counts 0 files and gets the offer, although something is stored in
  // its tree.
  WriteFile(tmp_.Join("stick/.hidden/inside"), "x");
  Choose("Work", "Stick");
  ops_.answers = {kAnswerOk};
  CatalogSizeAtStart runner(SenderCatalog());
  EXPECT_EQ(SyncOutcome::kFinished, Synchronize(table_, ops_, runner));
  EXPECT_EQ((std::vector<std::string>{Caption(kMessage, Counts("   13", "    0")),
                                      Caption(kMessage, kCopyAll)}),
            Prompts());
  ASSERT_EQ(1u, runner.calls.size());
  EXPECT_EQ("xcopy", runner.calls[0].program);
  // The single entry 0 says two things: the program was started once, and at that moment the
  // sender's catalog was there but had nothing in it, even though 13 files had been counted.
  EXPECT_EQ(std::vector<long>{0}, runner.sizes);
  EXPECT_FALSE(Exists(SenderCatalog()));
}

TEST_F(SyncTest, CountsInGerman) {
  UseEnglish = false;
  Add("Work", Dir("work"));
  Add("Stick", Dir("stick"));
  // One file on the recipient's side keeps the run away from the copy-all offer. With an empty
  // sender it ends in the message that there is nothing to copy.
  WriteFile(tmp_.Join("stick/a"), "x");
  Choose("Work", "Stick");
  RunSync();
  EXPECT_EQ((std::vector<std::string>{
                "Meldung|Die Such-Operation ist abgeschlossen !\n\nAnzahl der Dateien vom "
                "Absender\t=    0,\nAnzahl der Dateien des Empfänger\t=    1.",
                "Meldung|Vom Absender sind 0 Dateien zu kopieren! Ende."}),
            Prompts());
}

TEST_F(SyncTest, CopyAllOfferedWhenTheRecipientHasNoFiles) {
  std::string work = Dir("work");
  std::string stick = Dir("stick");
  Add("Work", work);
  Add("Stick", stick);
  WriteFile(work + "/a.txt", "alpha");
  WriteFile(work + "/sub/b.txt", "beta");
  WriteFile(work + "/.dot", "dot");
  // An empty directory is not a file, so the recipient still has none and the offer is made.
  Dir("stick/empty-but-there");
  Choose("Work", "Stick");

  ops_.answers = {kAnswerOk};
  EXPECT_EQ(SyncOutcome::kFinished, RunSync());
  ASSERT_EQ(1u, runner_.calls.size());
  EXPECT_EQ("xcopy", runner_.calls[0].program);
  EXPECT_EQ(
      (std::vector<std::string>{"/V", "/E", "/H", "/R", "/-Y", work + "/*.*", stick + "/*.*"}),
      runner_.calls[0].arguments);
  // The copy is started and left to itself. The dialog can close while it is still at work.
  EXPECT_FALSE(runner_.calls[0].wait);

  // The same run with the real program: the tree arrives once it has ended.
  ops_ = ScriptedOperator();
  // The fresh operator has no items and no selection, so the boxes must be filled again before the
  // second run.
  Choose("Work", "Stick");
  ops_.answers = {kAnswerOk};
  EXPECT_EQ(SyncOutcome::kFinished, RunWithTools());
  EXPECT_EQ("alpha", ReadFile(stick + "/a.txt"));
  EXPECT_EQ("beta", ReadFile(stick + "/sub/b.txt"));
  EXPECT_EQ("dot", ReadFile(stick + "/.dot"));
  EXPECT_EQ(kAnswerOk, ops_.close_result);
  EXPECT_FALSE(Exists(SenderCatalog()));
  EXPECT_FALSE(Exists(RecipientCatalog()));
}

TEST_F(SyncTest, CopyAllThatCannotStart) {
  Add("Work", Dir("work"));
  Add("Stick", Dir("stick"));
  WriteFile(tmp_.Join("work/a.txt"), "a");
  Choose("Work", "Stick");
  ops_.answers = {kAnswerOk};
  // Only the start is refused; the question has already been answered with OK. The failure adds a
  // third prompt and changes the outcome, but the dialog still closes with OK.
  runner_.not_starting = {"xcopy"};
  EXPECT_EQ(SyncOutcome::kFailures, RunSync());
  EXPECT_EQ(
      (std::vector<std::string>{Caption(kMessage, Counts("    1", "    0")),
                                Caption(kMessage, kCopyAll), Caption(kError, kCopyAllFailed)}),
      Prompts());
  EXPECT_EQ(kAnswerOk, ops_.close_result);
}

TEST_F(SyncTest, NoSenderFilesLeavesCatalogsAndDialog) {
  Add("Work", Dir("work"));
  Add("Stick", Dir("stick"));
  Dir("work/only-directories");
  WriteFile(tmp_.Join("stick/a.txt"), "a");
  Choose("Work", "Stick");
  EXPECT_EQ(SyncOutcome::kStopped, RunSync());
  EXPECT_EQ((std::vector<std::string>{Caption(kMessage, Counts("    0", "    1")),
                                      Caption(kMessage, kNothingToCopy)}),
            Prompts());
  // This ending leaves both catalogs on disk and the dialog open, in contrast to a finished or
  // cancelled comparison, which removes them. The test of the temporary directory further down
  // uses that to see where the catalogs were put.
  EXPECT_TRUE(Exists(SenderCatalog()));
  EXPECT_TRUE(Exists(RecipientCatalog()));
  EXPECT_EQ(0, ops_.close_result);
  EXPECT_TRUE(runner_.calls.empty());

  // Pressing the button again starts afresh.
  WriteFile(tmp_.Join("work/new.txt"), "new");
  ops_.checked[kQuietBox] = true;
  // The prompts of the first run are dropped so that at(0) is the counts message of the second.
  // The new counts, 1 and 1, show that the old catalogs were written afresh and not added to.
  ops_.prompts.clear();
  EXPECT_EQ(SyncOutcome::kFinished, RunSync());
  EXPECT_EQ(Caption(kMessage, Counts("    1", "    1")), Prompts().at(0));
  EXPECT_EQ("new", ReadFile(tmp_.Join("stick/new.txt")));
}

TEST_F(SyncTest, ComparisonRunInEachMode) {
  std::int64_t early = Local(2001, 6, 10, 10, 0, 0);
  std::int64_t late = Local(2001, 6, 15, 12, 0, 0);
  // The fields give the content each recipient file must have afterwards, which tells whose
  // version won. By size, newer.txt stays because 6 characters against 9 is not bigger, and
  // same.txt stays although it has 11 against 3, because its time is equal; bigger.txt is both
  // newer and bigger.
  struct Case {
    SyncMode mode;
    const char* newer;   // content of newer.txt afterwards
    const char* older;   // older.txt
    const char* bigger;  // bigger.txt: sender newer and bigger
    const char* same;    // same.txt: same time, other size
  } cases[] = {
      {SyncMode::kDateTime, "sender", "recipient", "sender big", "rec"},
      {SyncMode::kFileSize, "recipient", "recipient", "sender big", "rec"},
      {SyncMode::kCopyAll, "sender", "sender", "sender big", "sender same"},
  };
  for (const Case& c : cases) {
    World t;
    std::string work = t.Dir("work");
    std::string stick = t.Dir("stick");
    t.Add("Work", work);
    t.Add("Stick", stick);
    WriteFile(work + "/new/deep.txt", "created");
    WriteFile(work + "/newer.txt", "sender");
    WriteFile(stick + "/newer.txt", "recipient");
    // The times are set after the contents, since writing a file gives it the current time and
    // would undo an earlier setting.
    SetMtime(work + "/newer.txt", late);
    SetMtime(stick + "/newer.txt", early);
    WriteFile(work + "/older.txt", "sender");
    WriteFile(stick + "/older.txt", "recipient");
    SetMtime(work + "/older.txt", early);
    SetMtime(stick + "/older.txt", late);
    WriteFile(work + "/bigger.txt", "sender big");
    WriteFile(stick + "/bigger.txt", "rec");
    SetMtime(work + "/bigger.txt", late);
    SetMtime(stick + "/bigger.txt", early);
    WriteFile(work + "/same.txt", "sender same");
    WriteFile(stick + "/same.txt", "rec");
    SetMtime(work + "/same.txt", early);
    SetMtime(stick + "/same.txt", early);
    t.ops_.SetMode(c.mode);
    t.ops_.checked[kQuietBox] = true;
    t.Choose("Work", "Stick");

    EXPECT_EQ(SyncOutcome::kFinished, t.RunSync());
    // The sender has new/deep.txt, newer, older, bigger and same, which makes 5; the recipient
    // lacks the first and so has 4.
    EXPECT_EQ((std::vector<std::string>{Caption(kMessage, Counts("    5", "    4")),
                                        Caption(kMessage, kDone)}),
              t.Prompts());
    EXPECT_EQ("created", ReadFile(stick + "/new/deep.txt"));
    EXPECT_EQ(c.newer, ReadFile(stick + "/newer.txt"));
    EXPECT_EQ(c.older, ReadFile(stick + "/older.txt"));
    EXPECT_EQ(c.bigger, ReadFile(stick + "/bigger.txt"));
    EXPECT_EQ(c.same, ReadFile(stick + "/same.txt"));
    EXPECT_FALSE(Exists(t.SenderCatalog()));
    EXPECT_FALSE(Exists(t.RecipientCatalog()));
    EXPECT_EQ(kAnswerOk, t.ops_.close_result);
    // With files on the recipient's side the engine copies by itself, in copy-all mode too. The
    // copy program is used only for an empty recipient or in the delete mode.
    EXPECT_TRUE(t.runner_.calls.empty());
    ASSERT_FALSE(t.ops_.progress.empty());
    EXPECT_EQ(0, t.ops_.progress.front());
    EXPECT_EQ(0, t.ops_.progress.back()) << "the gauge is emptied before the closing message";
    // Emptied before each catalog, before the counts and before the closing
    // message; the few steps between never wrap round to 0.
    EXPECT_EQ(4, std::count(t.ops_.progress.begin(), t.ops_.progress.end(), 0));
  }
}

TEST_F(SyncTest, ClosingMessageNamesFilesThatCouldNotBeCopied) {
  std::string work = Dir("work");
  std::string stick = Dir("stick");
  Add("Work", work);
  Add("Stick", stick);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    WriteFile(work + "/" + name, "new");
    WriteFile(stick + "/" + name, "old");
    SetMtime(work + "/" + name, Local(2005, 5, 5, 12, 0, 0));
    SetMtime(stick + "/" + name, Local(2005, 5, 1, 10, 0, 0));
  }
  // Two of the three recipient files are made read-only, so replacing them fails while b.txt
  // between them goes through. One file that cannot be copied must not end the run for the rest.
  chmod((stick + "/a.txt").c_str(), 0444);
  chmod((stick + "/c.txt").c_str(), 0444);
  ops_.checked[kQuietBox] = true;
  Choose("Work", "Stick");

  EXPECT_EQ(SyncOutcome::kFailures, RunSync());
  ASSERT_EQ(2u, ops_.prompts.size());
  EXPECT_EQ(kError, ops_.prompts[1].caption);
  // Which of the two comes first is the listing's order.
  auto closing = [&](const char* name) {
    return "Synchronize directories completed, but 2 files could not be copied!\nFirst file: " +
           work + "/" + name;
  };
  EXPECT_TRUE(ops_.prompts[1].text == closing("a.txt") || ops_.prompts[1].text == closing("c.txt"))
      << ops_.prompts[1].text;
  EXPECT_EQ("new", ReadFile(stick + "/b.txt"));
  EXPECT_EQ("old", ReadFile(stick + "/a.txt"));
  EXPECT_FALSE(Exists(SenderCatalog()));
  EXPECT_EQ(kAnswerOk, ops_.close_result);

  UseEnglish = false;
  // A new operator drops the first run's prompts. The sender's a.txt and c.txt are still newer
  // than the old copies, so the same two files fail again and the German text also says 2.
  ops_ = ScriptedOperator();
  ops_.checked[kQuietBox] = true;
  Choose("Work", "Stick");
  RunSync();
  ASSERT_EQ(2u, ops_.prompts.size());
  EXPECT_EQ("FehlerMeldung", ops_.prompts[1].caption);
  // Only the beginning is compared, because the file named after it depends on the order in which
  // the directory is listed.
  EXPECT_EQ(0u, ops_.prompts[1].text.find(
                    "Der Abgleich der Verzeichnisse ist beendet, aber 2 Dateien konnten nicht "
                    "kopiert werden!\nErste Datei: "));
}

TEST_F(SyncTest, DeleteAndCopyAllWithTheTools) {
  std::string work = Dir("work");
  std::string stick = Dir("stick");
  std::string outside = Dir("outside");
  Add("Work", work);
  Add("Stick", stick);
  WriteFile(outside + "/precious.txt", "precious");
  WriteFile(work + "/a.txt", "alpha");
  WriteFile(work + "/sub/b.txt", "beta");
  Dir("work/empty");
  // Both trees get a link to outside. The one in the sender must not be copied, and the one in the
  // recipient must be removed as a link, without the deletion reaching precious.txt behind it.
  symlink(outside.c_str(), (work + "/link-out").c_str());
  WriteFile(stick + "/stale.txt", "stale");
  WriteFile(stick + "/a.txt", "old alpha");
  WriteFile(stick + "/olddir/c.txt", "c");
  symlink(outside.c_str(), (stick + "/link-out").c_str());
  ops_.SetMode(SyncMode::kDeleteAndCopyAll);
  ops_.answers = {kAnswerOk};
  Choose("Work", "Stick");

  EXPECT_EQ(SyncOutcome::kFinished, RunWithTools());
  EXPECT_EQ((std::vector<std::string>{Caption(kMessage, kDeleteAndCopy),
                                      Caption(kMessage, kDeleteAndCopyDone)}),
            Prompts());
  EXPECT_TRUE(ops_.prompts[0].ok_cancel);
  // The delete mode leaves the dialog open even when it succeeds, whereas a finished comparison
  // closes it with OK.
  EXPECT_EQ(0, ops_.close_result) << "the dialog stays open";
  EXPECT_FALSE(Exists(stick + "/stale.txt"));
  EXPECT_FALSE(Exists(stick + "/olddir"));
  EXPECT_FALSE(Exists(stick + "/link-out")) << "links are neither kept nor copied";
  EXPECT_EQ("alpha", ReadFile(stick + "/a.txt"));
  EXPECT_EQ("beta", ReadFile(stick + "/sub/b.txt"));
  EXPECT_TRUE(fs::is_directory(stick + "/empty"));
  EXPECT_EQ("precious", ReadFile(outside + "/precious.txt")) << "the deletion never follows a link";
  EXPECT_FALSE(Exists(SenderCatalog()));
}

TEST_F(SyncTest, DeleteAndCopyAllCommandsAndTheirFailures) {
  // messages holds the prompts that follow the delete question, so the question is taken off
  // before comparing. The closing text comes in every case, after the error if there was one; it
  // is the outcome that tells a failed run from a finished one.
  struct Case {
    const char* what;
    std::set<std::string> not_starting;
    int deletion_status;
    std::vector<std::string> messages;
    SyncOutcome outcome;
  };
  std::vector<Case> cases = {
      {"both run", {}, 0, {kDeleteAndCopyDone}, SyncOutcome::kFinished},
      {"deletion fails", {}, 1, {kDeletionFailed, kDeleteAndCopyDone}, SyncOutcome::kFailures},
      {"deletion cannot start",
       {"deltree"},
       0,
       {kDeletionFailed, kDeleteAndCopyDone},
       SyncOutcome::kFailures},
      {"copy cannot start",
       {"xcopy32"},
       0,
       {kCopyFailed, kDeleteAndCopyDone},
       SyncOutcome::kFailures},
  };
  for (const Case& c : cases) {
    World t;
    // Blanks, double quotes and an apostrophe are in the names on purpose. The arguments must hold
    // them unchanged, with no quoting added, since each path is passed as one item of a list.
    std::string work = t.Dir("my \"work\" dir");
    std::string stick = t.Dir("the stick's root");
    WriteFile(work + "/a.txt", "a");
    t.Add("Work", work);
    t.Add("Stick", stick);
    t.ops_.SetMode(SyncMode::kDeleteAndCopyAll);
    t.ops_.answers = {kAnswerOk};
    t.runner_.not_starting = c.not_starting;
    t.runner_.exit_status = c.deletion_status;
    t.Choose("Work", "Stick");
    EXPECT_EQ(c.outcome, t.RunSync()) << c.what;
    // Two calls are expected in all four cases, so a deletion that fails or cannot start does not
    // hold back the copy.
    ASSERT_EQ(2u, t.runner_.calls.size()) << c.what << ": the copy starts after any deletion";
    EXPECT_EQ("deltree", t.runner_.calls[0].program);
    // The recipient is passed with "/." at its end, so the program is pointed at the directory by
    // way of its own dot entry. The start has to wait, because a copy running next to the deletion
    // could lose files it has just written.
    EXPECT_EQ((std::vector<std::string>{"/Y", stick + "/."}), t.runner_.calls[0].arguments);
    EXPECT_TRUE(t.runner_.calls[0].wait);
    EXPECT_EQ("xcopy32", t.runner_.calls[1].program);
    EXPECT_EQ(
        (std::vector<std::string>{"/V", "/E", "/H", "/R", "/-Y", work + "/*.*", stick + "/*.*"}),
        t.runner_.calls[1].arguments);
    EXPECT_FALSE(t.runner_.calls[1].wait);
    std::vector<std::string> texts = t.ops_.Texts();
    texts.erase(texts.begin());
    EXPECT_EQ(c.messages, texts) << c.what;
    EXPECT_EQ(0, t.ops_.close_result);
  }
}

// Each program that fails is a failure event, with what it was to do.
TEST_F(SyncTest, FailedProgramsAreReportedWithWhatTheyWereToDo) {
  std::string stick = Dir("stick");
  Add("Work", Dir("work"));
  Add("Stick", stick);
  WriteFile(tmp_.Join("work/a.txt"), "a");
  ops_.SetMode(SyncMode::kDeleteAndCopyAll);
  ops_.answers = {kAnswerOk};
  runner_.exit_status = 2;
  // One failure of each kind in a single run: deltree starts and ends with status 2, xcopy32 does
  // not start at all. The first event carries the recipient's path, the second the name of the
  // program.
  runner_.not_starting = {"xcopy32"};
  Choose("Work", "Stick");
  EXPECT_EQ(SyncOutcome::kFailures, RunSync());
  std::vector<EventRecord> failures;
  for (const EventRecord& e : ops_.events) {
    if (e.action == RunAction::kFail) failures.push_back(e);
  }
  ASSERT_EQ(2u, failures.size());
  EXPECT_EQ(stick, failures[0].path);
  EXPECT_EQ("deltree ended with exit status 2", failures[0].reason);
  EXPECT_EQ("xcopy32", failures[1].path);
  EXPECT_EQ("not found beside the program or on the search path, or not executable",
            failures[1].reason);
}

TEST_F(SyncTest, DeleteAndCopyAllOnPathsWithSpacesAndQuotes) {
  std::string work = Dir("my \"work\" dir; echo x");
  std::string stick = Dir("the stick's $HOME");
  // If the path were split at its first blank, the deletion would be aimed at "the", which is why
  // a bystander of that name is created beside it. The ';' and the "$HOME" would show in the same
  // way if a shell ever read the command.
  std::string bystander = Dir("the");
  WriteFile(bystander + "/keep.txt", "keep");
  WriteFile(work + "/a b.txt", "a");
  WriteFile(stick + "/old.txt", "old");
  Add("Work", work);
  Add("Stick", stick);
  ops_.SetMode(SyncMode::kDeleteAndCopyAll);
  ops_.answers = {kAnswerOk};
  Choose("Work", "Stick");
  EXPECT_EQ(SyncOutcome::kFinished, RunWithTools());
  EXPECT_EQ("a", ReadFile(stick + "/a b.txt"));
  EXPECT_FALSE(Exists(stick + "/old.txt"));
  EXPECT_EQ("keep", ReadFile(bystander + "/keep.txt"));
}

TEST_F(SyncTest, DeleteAndCopyAllCancelled) {
  Add("Work", Dir("work"));
  Add("Stick", Dir("stick"));
  WriteFile(tmp_.Join("work/a.txt"), "a");
  WriteFile(tmp_.Join("stick/keep.txt"), "keep");
  ops_.SetMode(SyncMode::kDeleteAndCopyAll);
  // Cancel at the delete question must leave everything as it was: no program started, the
  // recipient's file intact and the dialog open.
  ops_.answers = {kAnswerCancel};
  Choose("Work", "Stick");
  EXPECT_EQ(SyncOutcome::kCancelled, RunSync());
  EXPECT_EQ(std::vector<std::string>{Caption(kMessage, kDeleteAndCopy)}, Prompts());
  EXPECT_TRUE(runner_.calls.empty());
  EXPECT_EQ(0, ops_.close_result);
  EXPECT_EQ("keep", ReadFile(tmp_.Join("stick/keep.txt")));
}

TEST_F(SyncTest, DeleteAndCopyAllRefusesNestedOrEmptySenders) {
  // In the first two cases one directory lies inside the other, so emptying the recipient would
  // take the sender's files or part of its tree. In the third the paths are unrelated but the
  // sender has no files, and the recipient would be emptied for nothing.
  struct Case {
    const char* what;
    const char* sender;
    const char* recipient;
    const char* message;
    const char* caption;
  } cases[] = {
      {"sender inside the recipient", "stick/work", "stick", kNested, kError},
      {"recipient inside the sender", "work", "work/stick", kNested, kError},
      {"empty sender directory", "mnt/stick", "stick", kNothingToCopy, kMessage},
  };
  for (const Case& c : cases) {
    World t;
    std::string sender = t.Dir(c.sender);
    std::string recipient = t.Dir(c.recipient);
    if (std::string(c.message) != kNothingToCopy) WriteFile(sender + "/a.txt", "a");
    WriteFile(recipient + "/keep.txt", "keep");
    t.Add("Work", sender);
    t.Add("Stick", recipient);
    t.ops_.SetMode(SyncMode::kDeleteAndCopyAll);
    // An OK is waiting, yet the refusal is the only prompt expected. The check therefore comes
    // before the question, and the user is not asked to agree to a deletion that will not happen.
    t.ops_.answers = {kAnswerOk};
    t.Choose("Work", "Stick");
    EXPECT_EQ(SyncOutcome::kStopped, t.RunSync()) << c.what;
    EXPECT_EQ(std::vector<std::string>{Caption(c.caption, c.message)}, t.Prompts()) << c.what;
    EXPECT_TRUE(t.runner_.calls.empty()) << c.what;
    EXPECT_EQ("keep", ReadFile(recipient + "/keep.txt")) << c.what;
    EXPECT_EQ(0, t.ops_.close_result) << c.what;
  }
}

TEST_F(SyncTest, NestedEntriesInGerman) {
  UseEnglish = false;
  Add("Work", Dir("stick/work"));
  Add("Stick", Dir("stick"));
  WriteFile(tmp_.Join("stick/work/a"), "a");
  ops_.SetMode(SyncMode::kDeleteAndCopyAll);
  Choose("Work", "Stick");
  RunSync();
  EXPECT_EQ(std::vector<std::string>{"FehlerMeldung|Kopiervorgang kann nicht ausgeführt "
                                     "werden!\n\tAbsender im Empfänger oder Empfänger im "
                                     "Absender!"},
            Prompts());
}

TEST_F(SyncTest, NoProgramStartsWithoutOkAfterACatalogClosedTheDialog) {
  Add("Work", Dir("work"));
  Add("Stick", Dir("stick"));
  WriteFile(tmp_.Join("work/a.txt"), "a");
  WriteFile(tmp_.Join("stick/b.txt"), "b");
  // The recipient catalog's name is taken by a directory: it cannot be written.
  Dir("temp/liste2.txt");
  Choose("Work", "Stick");
  // The catalog error closes the dialog but the run goes on. As the recipient's catalog could not
  // be written, its count is 0 in spite of b.txt, which leads to the copy-all offer. With no
  // answer waiting, that offer must count as Cancel, so that no program starts.
  EXPECT_EQ(SyncOutcome::kCancelled, RunSync());
  std::vector<std::string> prompts = Prompts();
  ASSERT_EQ(3u, prompts.size());
  EXPECT_EQ(
      Caption(kError, "Cannot create/open file " + RecipientCatalog() + " , please proof path...!"),
      prompts[0]);
  EXPECT_EQ(Caption(kMessage, Counts("    1", "    0")), prompts[1]);
  EXPECT_EQ(Caption(kMessage, kCopyAll), prompts[2]);
  EXPECT_FALSE(ops_.prompts[2].owned) << "asked while the program is closing";
  EXPECT_EQ(1, ops_.unanswered);
  EXPECT_TRUE(runner_.calls.empty());
  EXPECT_EQ(kAnswerOk, ops_.close_result);
}

// A directory that a scan cannot list (here a directory text longer than a
// listing takes) leaves out its own subtree, on either side; the rest of the
// run goes on and the closing messages name the directory and its side.
TEST_F(SyncTest, AnUnlistableDirectoryBlocksOnlyItsSubtree) {
  for (bool recipient_side : {false, true}) {
    World t;
    // The same subtree on both sides; the side with the longer root cannot
    // list it (a directory text of 256 characters), the other side can.
    std::string work = t.Dir(recipient_side ? "work" : "work-longer");
    std::string stick = t.Dir(recipient_side ? "stick-longer" : "stick");
    t.Add("Work", work);
    t.Add("Stick", stick);
    std::size_t longer = std::max(work.size(), stick.size());
    // The two slashes and 200 letters take 202 characters, and the second name fills up to 256.
    // With a longer root of 40 characters it gets 14 letters. The other root is 6 or 8 characters
    // shorter, so the same subtree stays within 255 there. The longer root has to be shorter than
    // 54 characters for this to work out.
    std::string deep = "/" + std::string(200, 'd') + "/" + std::string(256 - longer - 202, 'e');
    std::string unlisted = (recipient_side ? stick : work) + deep;
    ASSERT_EQ(256u, unlisted.size());
    fs::create_directories(work + deep);
    fs::create_directories(stick + deep);
    // f exists only at the sender, and g is older there than at the recipient. If the recipient's
    // unread subtree were taken for empty, both would look missing: f would be created and the
    // newer g overwritten.
    WriteFile(work + deep + "/f", "sender far below");
    WriteFile(work + deep + "/g", "older sender far below");
    SetMtime(work + deep + "/g", Local(2001, 1, 1, 0, 0, 0));
    WriteFile(stick + deep + "/g", "newer recipient far below");
    WriteFile(work + "/doc.txt", "older sender text");
    WriteFile(stick + "/doc.txt", "newer work in the recipient");
    SetMtime(work + "/doc.txt", Local(2001, 1, 1, 0, 0, 0));
    WriteFile(work + "/new.txt", "new");
    t.ops_.checked[kQuietBox] = true;
    t.Choose("Work", "Stick");

    const char* side = recipient_side ? "recipient" : "sender";
    EXPECT_EQ(SyncOutcome::kFailures, t.RunSync()) << side;
    EXPECT_EQ(kAnswerOk, t.ops_.close_result);
    std::vector<std::string> prompts = t.Prompts();
    // The unread directory replaces the usual closing message, so there are two prompts and not
    // three.
    ASSERT_EQ(2u, prompts.size()) << side << ": the counts, then the directory";
    EXPECT_EQ(Caption(kError, std::string("1 directory(ies) of the ") + side +
                                  " could not be read, nothing inside was synchronized!\nThe "
                                  "first: " +
                                  unlisted),
              prompts.back())
        << side;
    // The rest of the run went on; below the directory nothing was created or copied.
    EXPECT_EQ("new", ReadFile(stick + "/new.txt")) << side;
    EXPECT_EQ("newer work in the recipient", ReadFile(stick + "/doc.txt")) << side;
    EXPECT_FALSE(Exists(stick + deep + "/f")) << side;
    EXPECT_EQ("newer recipient far below", ReadFile(stick + deep + "/g")) << side;
    std::vector<EventRecord> failures;
    for (const EventRecord& e : t.ops_.events) {
      if (e.action == RunAction::kFail) failures.push_back(e);
    }
    ASSERT_EQ(1u, failures.size()) << side;
    // The failure is also told as an event, once, with the full path and the reason, so it is not
    // left to the closing message alone.
    EXPECT_EQ(unlisted, failures[0].path);
    EXPECT_EQ("directory text longer than 255 characters", failures[0].reason);
    EXPECT_FALSE(Exists(t.SenderCatalog()));
    EXPECT_FALSE(Exists(t.RecipientCatalog()));
  }
}

TEST_F(SyncTest, UnlistableDirectoryInGerman) {
  UseEnglish = false;
  std::string work = Dir("work");
  Add("Work", work);
  Add("Stick", Dir("stick"));
  // The names add 262 characters to the sender's root, well past the 255 a listing takes. The file
  // b at the recipient keeps the run on the comparison path and away from the copy-all offer.
  std::string unlisted = work + "/" + std::string(200, 'd') + "/" + std::string(60, 'e');
  WriteFile(unlisted + "/f", "f");
  WriteFile(work + "/a", "a");
  WriteFile(tmp_.Join("stick/b"), "b");
  ops_.checked[kQuietBox] = true;
  Choose("Work", "Stick");
  RunSync();
  EXPECT_EQ(
      "FehlerMeldung|1 Verzeichnis(se) des Absenders konnten nicht gelesen werden, darin "
      "wurde nichts abgeglichen!\nDas erste: " +
          unlisted,
      Prompts().back());
}

// A stop asked for while the catalogs are written ends the scan early and the
// run before anything is compared, started or copied.
TEST_F(SyncTest, StopDuringTheCatalogsEndsTheRunBeforeAnyCopy) {
  for (SyncMode mode : {SyncMode::kDateTime, SyncMode::kDeleteAndCopyAll}) {
    World t;
    std::string work = t.Dir("work");
    t.Add("Work", work);
    t.Add("Stick", t.Dir("stick"));
    for (const char* name : {"a/1", "b/2", "c/3", "top"}) WriteFile(work + "/" + name, "x");
    WriteFile(t.tmp_.Join("stick/keep"), "k");
    t.ops_.checked[kQuietBox] = true;
    t.ops_.SetMode(mode);
    t.ops_.answers = {kAnswerOk};
    // Stop once the first prompt is shown: in the delete mode its question,
    // in the others at once.
    t.ops_.stop_after_prompts = mode == SyncMode::kDeleteAndCopyAll ? 1 : 0;
    t.Choose("Work", "Stick");
    EXPECT_EQ(SyncOutcome::kInterrupted, t.RunSync());
    EXPECT_EQ(Caption(kMessage,
                      "Synchronize directories was stopped!\n0 files were copied, 0 files could "
                      "not be copied."),
              t.Prompts().back());
    EXPECT_TRUE(t.runner_.calls.empty());
    EXPECT_FALSE(Exists(t.tmp_.Join("stick/top")));
    EXPECT_FALSE(Exists(t.SenderCatalog()));
    EXPECT_FALSE(Exists(t.RecipientCatalog()));
  }
}

TEST_F(SyncTest, SystemRunnerStartsTheToolsAndReadsTheDeletionsStatus) {
  SystemProgramRunner system;
  // Starts at a value that neither result below uses, so a status the runner forgot to write would
  // not pass for the expected 1.
  int status = -7;
  EXPECT_FALSE(system.Start("velmar-no-such-tool", {}, true, &status));
  // The program starts properly and then fails, as its target does not exist. Start therefore
  // returns true and the failure shows only in the status, unlike the unknown program above, where
  // Start itself returns false.
  EXPECT_TRUE(system.Start("deltree", {"/Y", tmp_.Join("missing/.")}, true, &status));
  EXPECT_EQ(1, status);
  WriteFile(tmp_.Join("full/a.txt"), "a");
  EXPECT_TRUE(system.Start("deltree", {"/Y", tmp_.Join("full/.")}, true, &status));
  EXPECT_EQ(0, status);
  EXPECT_FALSE(Exists(tmp_.Join("full/a.txt")));
}

TEST_F(SyncTest, TemporaryDirectoryFallsBackToADirectoryOfTheUsersOwn) {
  std::string own = "velmar-" + std::to_string(geteuid());
  struct Case {
    const char* temp;  // nullptr: unset; "": empty; else a directory below the test's
    const char* tmp;
    const char* runtime;
    const char* tmpdir;
    std::string expected;  // relative to the test's directory
  } cases[] = {
      {"a", "b", "r", "c", "a"},
      {nullptr, "b", "r", "c", "b"},
      {"", "b", "r", "c", "b"},
      {"", "", "r", "c", "r/velmar"},
      {nullptr, nullptr, nullptr, "c", "c/" + own},
      {nullptr, nullptr, "", "c", "c/" + own},
  };
  for (const Case& c : cases) {
    World t;
    t.Add("Work", t.Dir("work"));
    t.Add("Stick", t.Dir("stick"));
    WriteFile(t.tmp_.Join("stick/a"), "a");
    // Covers the three states a variable can have: unset for nullptr, set but empty for "",
    // otherwise set to a directory that is created first. All four variables are set in each case,
    // so none keeps its value from the case before.
    auto set = [&](const char* name, const char* value) {
      if (!value) {
        unsetenv(name);
      } else if (*value == '\0') {
        setenv(name, "", 1);
      } else {
        setenv(name, t.Dir(value).c_str(), 1);
      }
    };
    set("TEMP", c.temp);
    set("TMP", c.tmp);
    set("XDG_RUNTIME_DIR", c.runtime);
    set("TMPDIR", c.tmpdir);
    t.Choose("Work", "Stick");
    t.RunSync();  // no sender files: the catalogs stay
    std::string directory = t.tmp_.Join(c.expected);
    EXPECT_TRUE(Exists(directory + "/liste1.txt")) << c.expected;
    EXPECT_TRUE(Exists(directory + "/liste2.txt")) << c.expected;
    struct stat st;
    ASSERT_EQ(0, stat(directory.c_str(), &st));
    // Only the subdirectories the run makes for itself have to be closed to others. A directory
    // named by TEMP or TMP is the user's choice, and its permissions are not checked.
    if (c.expected.find("velmar") != std::string::npos) {
      EXPECT_EQ(0700u, st.st_mode & 07777) << c.expected;
    }
    // World puts back TMPDIR, TEMP and TMP but not this variable, so it is cleared here to keep it
    // from reaching later tests.
    unsetenv("XDG_RUNTIME_DIR");
  }
}

/// The fresh directory a run says it used instead of `directory`, from its
/// first prompt; empty when it says no such thing.
std::string FreshDirectoryOf(const std::vector<std::string>& prompts,
                             const std::string& directory) {
  if (prompts.empty()) return {};
  // The prompt names the refused directory first, followed by a blank. The hyphen in the search
  // text skips that mention and finds the fresh name, which is the same path with a hyphen and
  // more after it.
  std::size_t at = prompts[0].find(" " + directory + "-");
  if (at == std::string::npos) return {};
  std::size_t end = prompts[0].find(' ', at + 1);
  // The leading blank is left out. With at = 100 and end = 130, the name is the 29 characters from
  // 101 to 129. A path with a blank in it would be cut short here, so the test directories have
  // none.
  return prompts[0].substr(at + 1, end - at - 1);
}

// A directory of our name that someone else made, or that others may enter,
// is never used for the catalogs: nor does it stop the run, which says so and
// uses a fresh directory of its own beside it, removed with the catalogs.
TEST_F(SyncTest, CatalogDirectoryThatIsNotTheUsersOwnIsNeverUsedNorStopsTheRun) {
  std::string own = "velmar-" + std::to_string(geteuid());
  struct Case {
    const char* what;
    std::function<void(const std::string&, World&)> make;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"open to others",
       [](const std::string& d, World&) {
         mkdir(d.c_str(), 0755);
         // The mode given to mkdir is reduced by the process's umask, so chmod sets it again to
         // make sure others really can enter.
         chmod(d.c_str(), 0755);
       },
       ": open to other users"},
      {"a link to a directory",
       [](const std::string& d, World& t) { symlink(t.Dir("elsewhere").c_str(), d.c_str()); },
       ": not a directory"},
      {"a file", [](const std::string& d, World&) { WriteFile(d, "x"); }, ": not a directory"},
  };
  // Giving a directory to another user takes root's rights, so this case is added only when the
  // tests run as root. Its mode is 0700, which leaves the owner as the one thing wrong with it.
  if (geteuid() == 0) {
    cases.push_back({"made by another user",
                     [](const std::string& d, World&) {
                       mkdir(d.c_str(), 0700);
                       EXPECT_EQ(0, chown(d.c_str(), 65534, 65534));
                     },
                     ": owned by user 65534"});
  }
  for (const Case& c : cases) {
    World t;
    t.Add("Work", t.Dir("work"));
    t.Add("Stick", t.Dir("stick"));
    WriteFile(t.tmp_.Join("work/a.txt"), "a");
    // With TEMP and the runtime directory out of the way, and TMP already cleared by World, the
    // run falls back to TMPDIR. The directory it would use there is the one that make has just put
    // in its place.
    unsetenv("TEMP");
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", t.Dir("shared").c_str(), 1);
    std::string directory = t.tmp_.Join("shared/" + own);
    c.make(directory, t);
    t.ops_.checked[kQuietBox] = true;
    t.Choose("Work", "Stick");
    t.RunSync();
    std::vector<std::string> prompts = t.Prompts();
    std::string fresh = FreshDirectoryOf(prompts, directory);
    ASSERT_FALSE(fresh.empty()) << c.what << ": " << ::testing::PrintToString(prompts);
    EXPECT_EQ(Caption(kMessage, "The directory " + directory +
                                    " for the Liste(1/2).txt files is not yours alone! The "
                                    "Liste(1/2).txt files are created in " +
                                    fresh + " instead.\n(" + directory + c.reason + ")"),
              prompts[0])
        << c.what;
    EXPECT_EQ(1, std::count(prompts.begin(), prompts.end(), prompts[0])) << "said once";
    EXPECT_FALSE(Exists(directory + "/liste1.txt")) << c.what;
    // Only the link case creates this directory. A catalog in it would mean the run had followed
    // the link.
    EXPECT_FALSE(Exists(t.tmp_.Join("elsewhere/liste1.txt"))) << c.what;
    EXPECT_FALSE(Exists(fresh)) << c.what << ": the fresh directory goes with its catalogs";
    // The run went on: both trees were scanned into the fresh directory.
    ASSERT_LE(2u, prompts.size()) << c.what;
    EXPECT_EQ(0u, prompts[1].find("Message|Search operation is completed !")) << c.what;
  }
}

TEST_F(SyncTest, CatalogDirectoryTakenInGerman) {
  UseEnglish = false;
  Add("Work", Dir("work"));
  Add("Stick", Dir("stick"));
  unsetenv("TEMP");
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", Dir("shared").c_str(), 1);
  std::string directory = tmp_.Join("shared/velmar-" + std::to_string(geteuid()));
  mkdir(directory.c_str(), 0777);
  chmod(directory.c_str(), 0777);
  Choose("Work", "Stick");
  RunSync();
  std::vector<std::string> prompts = Prompts();
  std::string fresh = FreshDirectoryOf(prompts, directory);
  ASSERT_FALSE(fresh.empty()) << ::testing::PrintToString(prompts);
  // The sentence is German, but the reason in brackets stays in English, exactly as in the other
  // test.
  EXPECT_EQ("Meldung|Das Verzeichnis " + directory +
                " für die Dateien Liste(1/2).txt gehört nicht Ihnen allein! Die Dateien "
                "Liste(1/2).txt werden stattdessen in " +
                fresh + " angelegt.\n(" + directory + ": open to other users)",
            prompts[0]);
}

constexpr char kRunBusy[] =
    "Another synchronization of directories is running!\nPlease try again when it has finished.";

// Another run holds the catalog directory (a run on another pair of entries)
// or the recipient (a run of another user, with catalogs of its own).
TEST_F(SyncTest, RunThatMeetsAHeldLockWritesNothing) {
  // The two flags choose what the other run holds: the catalog directory, the recipient or both.
  // Holding either one is enough to refuse this run, since a shared catalog would be overwritten
  // and a shared recipient would be changed by two runs at once.
  struct Case {
    const char* what;
    bool same_catalog_directory;
    bool same_recipient;
    SyncMode mode;
  } cases[] = {
      {"another pair, same catalogs", true, false, SyncMode::kDateTime},
      {"same pair", true, true, SyncMode::kDateTime},
      {"other catalogs, same recipient", false, true, SyncMode::kDateTime},
      {"other catalogs, same recipient, copy all", false, true, SyncMode::kCopyAll},
      {"other catalogs, same recipient, delete", false, true, SyncMode::kDeleteAndCopyAll},
  };
  for (const Case& c : cases) {
    World t;
    std::string stick = t.Dir("stick");
    t.Add("Work", t.Dir("work"));
    t.Add("Stick", stick);
    WriteFile(t.tmp_.Join("work/a.txt"), "a");
    WriteFile(stick + "/b.txt", "b");
    // Stands for the catalog of the run in progress. If this run opened its own catalog before
    // taking the lock, the text would be gone.
    WriteFile(t.SenderCatalog(), "the other run's catalog");
    platform::RunLock other;
    std::string err;
    // The lock is taken in the same process as the run, so it must also hold between two lock
    // objects of one process and not just between separate programs.
    ASSERT_EQ(platform::LockResult::kTaken,
              other.Take(c.same_catalog_directory ? t.temp_ : t.Dir("other-temp"),
                         c.same_recipient ? stick : t.Dir("other-stick"), &err))
        << err;
    t.ops_.checked[kQuietBox] = true;
    t.ops_.answers = {kAnswerOk};
    t.ops_.SetMode(c.mode);
    t.Choose("Work", "Stick");
    EXPECT_EQ(SyncOutcome::kBusy, t.RunSync()) << c.what;
    EXPECT_EQ(std::vector<std::string>{Caption(kError, kRunBusy)}, t.Prompts()) << c.what;
    EXPECT_EQ(0, t.ops_.close_result) << c.what;
    EXPECT_TRUE(t.runner_.calls.empty()) << c.what;
    EXPECT_EQ("the other run's catalog", ReadFile(t.SenderCatalog())) << c.what;
    EXPECT_FALSE(Exists(t.RecipientCatalog())) << c.what;
    EXPECT_FALSE(Exists(stick + "/a.txt")) << c.what;

    // Once the other run has ended, the same run goes through.
    other.Release();
    t.ops_.prompts.clear();
    t.ops_.answers = {kAnswerOk};
    // The sender has a.txt and the recipient b.txt, so after the release the comparison modes copy
    // the file themselves. In the delete mode the recorder shows the two starts instead, and no
    // file arrives.
    EXPECT_NE(SyncOutcome::kStopped, t.RunSync()) << c.what;
    if (c.mode == SyncMode::kDeleteAndCopyAll) {
      EXPECT_EQ(2u, t.runner_.calls.size()) << c.what;
    } else {
      EXPECT_EQ("a", ReadFile(stick + "/a.txt")) << c.what;
    }
  }
}

TEST_F(SyncTest, HeldLockInGerman) {
  UseEnglish = false;
  Add("Work", Dir("work"));
  Add("Stick", Dir("stick"));
  platform::RunLock other;
  ASSERT_EQ(platform::LockResult::kTaken, other.Take(temp_, tmp_.Join("stick"), nullptr));
  Choose("Work", "Stick");
  RunSync();
  EXPECT_EQ(std::vector<std::string>{"FehlerMeldung|Es läuft bereits ein anderer Abgleich der "
                                     "Verzeichnisse!\nBitte versuchen Sie es noch einmal, wenn "
                                     "er beendet ist."},
            Prompts());
}

/// Starts a second run of its own when the first run asks its first question.
class OperatorStartingASecondRun : public ScriptedOperator {
 public:
  std::function<void()> second_run;

 protected:
  int Prompt(const char* text, const char* caption, bool ok_cancel, bool owned) override {
    if (second_run) {
      // The function is taken out and the member cleared before it runs, so the second run starts
      // once, no matter how many prompts follow. The first run's question is answered only after
      // the second run has returned.
      auto run = std::move(second_run);
      second_run = nullptr;
      run();
    }
    return ScriptedOperator::Prompt(text, caption, ok_cancel, owned);
  }
};

// Two runs of one user at once, on two pairs of entries and on the same pair:
// the second is refused and leaves the first one's catalogs alone, so the
// first copies exactly what its own trees call for.
TEST_F(SyncTest, SecondRunWhileTheFirstComparesIsRefused) {
  for (bool same_pair : {false, true}) {
    World first;
    std::string work = first.Dir("work");
    std::string stick = first.Dir("stick");
    first.Add("Work", work);
    first.Add("Stick", stick);
    // Newer recipient files, which the first run keeps.
    for (int i = 0; i < 20; ++i) {
      std::string name = "/f" + std::to_string(i) + ".txt";
      WriteFile(work + name, "older sender text");
      // The sender's copies are far older than the recipient's, which were written just now. A
      // correct first run keeps all twenty; if another run changed its catalogs, some could be
      // overwritten.
      SetMtime(work + name, Local(2001, 1, 1, 0, 0, 0));
      WriteFile(stick + name, "newer recipient text");
    }
    WriteFile(work + "/new.txt", "new");

    // The second run: its own trees (or the same ones), the same catalog directory.
    World second;
    // Building the second World pointed TEMP at its own directory. Setting it back makes both runs
    // use the first one's catalog directory, without which they would not meet there.
    setenv("TEMP", first.temp_.c_str(), 1);
    std::string home = second.Dir("home");
    std::string pen = second.Dir("pen");
    for (int i = 0; i < 20; ++i) {
      // Missing on its recipient: were its catalogs taken, the first run would create them.
      WriteFile(home + "/f" + std::to_string(i) + ".txt", "the second run's sender");
    }
    WriteFile(pen + "/other.txt", "x");
    second.Add("Work", same_pair ? work : home);
    second.Add("Stick", same_pair ? stick : pen);
    second.ops_.checked[kQuietBox] = true;
    second.Choose("Work", "Stick");
    // Begins with a value other than the expected kBusy, so the check below fails if the second
    // run was never started.
    SyncOutcome second_outcome = SyncOutcome::kFinished;

    OperatorStartingASecondRun ops;
    ops.checked[kQuietBox] = true;
    ops.SetItems({"Work", "Stick"});
    ops.Select("Work", "Stick");
    // The first prompt is the counts message: both catalogs are written.
    ops.second_run = [&] { second_outcome = second.RunSync(); };
    EXPECT_EQ(SyncOutcome::kFinished, Synchronize(first.table_, ops, first.runner_)) << same_pair;

    EXPECT_EQ(SyncOutcome::kBusy, second_outcome) << same_pair;
    EXPECT_EQ(std::vector<std::string>{Caption(kError, kRunBusy)}, second.Prompts());
    for (int i = 0; i < 20; ++i) {
      std::string name = "/f" + std::to_string(i) + ".txt";
      EXPECT_EQ("newer recipient text", ReadFile(stick + name)) << same_pair << name;
      EXPECT_FALSE(Exists(pen + name)) << same_pair << name;
    }
    EXPECT_EQ("new", ReadFile(stick + "/new.txt")) << same_pair;
    EXPECT_EQ(Caption(kMessage, kDone), ops.prompts.back().caption + "|" + ops.prompts.back().text);
  }
}

}  // namespace

// The copy program copies the whole tree when the recipient has no files, so
// the sender's catalog decides nothing and names nothing; it names what it
// leaves out itself.
TEST_F(SyncTest, LeftOutEntriesOfTheSenderAreNamedOnlyWhenItsCatalogDecides) {
  std::string work = Dir("work");
  std::string stick = Dir("stick");
  Add("Work", work);
  Add("Stick", stick);
  WriteFile(work + "/a.txt", "alpha");
  WriteFile(work + "/.git/config", "c");
  ASSERT_EQ(0, symlink("missing", (work + "/dangling").c_str()));
  Choose("Work", "Stick");
  ops_.answers = {kAnswerOk};
  EXPECT_EQ(SyncOutcome::kFinished, RunSync());
  ASSERT_EQ(1u, runner_.calls.size());
  // The recorder does not really copy, and the events must not name .git or the dangling link:
  // this run's catalog has no say in what is copied. The recipient also stays empty for the second
  // half.
  for (const EventRecord& event : ops_.events) {
    EXPECT_NE(RunAction::kLeaveOut, event.action) << event.path;
  }

  // One file on the recipient's side makes the next run a comparison, so the sender's catalog
  // decides and what it leaves out must be named. The names are collected in a set because the
  // order of the scan does not matter.
  WriteFile(stick + "/old.txt", "old");
  ops_ = ScriptedOperator();
  ops_.checked[kQuietBox] = true;
  Choose("Work", "Stick");
  EXPECT_EQ(SyncOutcome::kFinished, RunSync());
  std::set<std::string> named;
  for (const EventRecord& event : ops_.events) {
    if (event.action == RunAction::kLeaveOut) named.insert(event.path + "|" + event.reason);
  }
  EXPECT_EQ((std::set<std::string>{".git|a directory whose name begins with a dot",
                                   "dangling|a dangling link"}),
            named);
  EXPECT_FALSE(Exists(stick + "/.git"));
  EXPECT_EQ("alpha", ReadFile(stick + "/a.txt"));
}

namespace {

/// The window's stop: the operator answers OK to the stop question once the
/// deletion program has paused at its step, and the gauge is told that a
/// helper program runs.
class StopWhileDeleting : public ScriptedOperator {
 public:
  explicit StopWhileDeleting(std::string paused) : paused_(std::move(paused)) {}
  // Asks for the stop as soon as the paused deletion has left its mark on disk. The stop thus
  // comes at a known point of the deletion and does not depend on timing.
  bool StopRequested() override { return Exists(paused_); }
  void HelperRunning(std::string_view program) override { running.insert(std::string(program)); }
  std::set<std::string> running;

 private:
  std::string paused_;
};

/// The system's programs, but deltree is the one that pauses at its 300th
/// removal until a stop signal comes (at most 20 s).
class PausedDeletion : public SystemProgramRunner {
 public:
  explicit PausedDeletion(std::string paused) : paused_(std::move(paused)) {}
  std::vector<std::string> started;
  bool Start(const std::string& program, const std::vector<std::string>& arguments, bool wait,
             int* status) override {
    started.push_back(program);
    return SystemProgramRunner::Start(program, arguments, wait, status);
  }
  // Puts the pausing tool in place of deltree and hands it the removal count, the file it is to
  // leave as a mark and then deltree's own arguments. Other programs run as usual. started keeps
  // the name the engine asked for, so the test still reads "deltree".
  bool Run(const std::string& program, const std::vector<std::string>& arguments,
           ProgramWatch& watch, int* status) override {
    started.push_back(program);
    if (program != "deltree") return SystemProgramRunner::Run(program, arguments, watch, status);
    std::vector<std::string> paused = {"deltree", "remove", "300", paused_};
    paused.insert(paused.end(), arguments.begin(), arguments.end());
    return SystemProgramRunner::Run("velmar_paused_tool", paused, watch, status);
  }

 private:
  std::string paused_;
};

// OK on the window's stop question while deltree runs does what Ctrl-C does
// on the console: deltree's group is stopped and waited for, the copy is not
// started, and the closing message counts what was removed.
TEST_F(SyncTest, StopFromTheOperatorWhileDeletingStopsTheDeletion) {
  for (bool english : {true, false}) {
    World t;
    UseEnglish = english;
    std::string stick = t.Dir("stick");
    t.Add("Work", t.Dir("work"));
    t.Add("Stick", stick);
    WriteFile(t.tmp_.Join("work/a.txt"), "a");
    // Four directories of 200 files make 804 entries, enough for the deletion to be well under
    // way, but not finished, at its 300th removal.
    for (int d = 0; d < 4; ++d) {
      for (int f = 0; f < 200; ++f)
        WriteFile(stick + "/d" + std::to_string(d) + "/f" + std::to_string(f), "r");
    }
    std::string paused = t.tmp_.Join("deltree-paused");
    StopWhileDeleting ops(paused);
    ops.SetItems(t.listed_);
    ops.Select("Work", "Stick");
    ops.SetMode(SyncMode::kDeleteAndCopyAll);
    ops.answers = {kAnswerOk};
    PausedDeletion runner(paused);
    EXPECT_EQ(SyncOutcome::kInterrupted, Synchronize(t.table_, ops, runner));
    ASSERT_TRUE(Exists(paused)) << "deltree reached its pause";
    EXPECT_EQ(std::vector<std::string>{"deltree"}, runner.started) << "no copy after the stop";
    EXPECT_EQ(std::set<std::string>{"deltree"}, ops.running);
    EXPECT_FALSE(Exists(stick + "/a.txt"));
    std::size_t files_left = 0;
    std::size_t left = 0;
    for (auto it = fs::recursive_directory_iterator(stick);
         it != fs::recursive_directory_iterator(); ++it) {
      ++left;
      files_left += it->is_regular_file();
    }
    // Of the 804 entries 505 must be left. The 300th removal was waiting when the stop came and
    // must not be carried out, and the closing message has to give the same 299.
    EXPECT_EQ(299u, 4 + 4 * 200 - left) << "the 300th removal waited for the stop";
    std::string text =
        english ? "Synchronize directories was stopped!\n299 entries of the recipient were "
                  "removed before the stop; nothing was copied."
                : "Der Abgleich der Verzeichnisse wurde abgebrochen!\n299 Einträge des "
                  "Empfängers wurden vor dem Abbruch gelöscht, es wurde nichts kopiert.";
    EXPECT_EQ(text, ops.prompts.back().text);
    unsigned deletions = 0;
    for (const EventRecord& e : ops.events) deletions += e.action == RunAction::kDelete;
    // The events are compared with files only. A removed directory counts among the 299 entries of
    // the message but has no delete event of its own.
    EXPECT_EQ(4 * 200 - files_left, deletions) << "each removed file is told";
    EXPECT_EQ(1, ops.close_result) << "closed with OK";
  }
}

}  // namespace

// The work a run tells before its first copy is the work it then reports:
// the files that differ or are missing (every file in copy-all), with their
// catalog sizes; a question's answer or the rule decides what becomes of
// each, and each is handled once. The copy program's run plans the files a
// walk finds and tells each one's record as it comes.
TEST_F(SyncTest, TheWorkPlannedBeforeTheFirstCopyIsTheWorkReported) {
  // files and bytes are what the run must announce before its first copy. By date or size,
  // same.txt is left out: 3 + 5 + 5 + 6 = 19 bytes in 4 files. Copy-all adds its 4 bytes, which
  // gives 23 in 5 files.
  struct Case {
    const char* what;
    SyncMode mode;
    bool quiet;
    std::deque<int> answers;
    unsigned files;
    std::uint64_t bytes;
  };
  // new.txt (3 bytes) is missing, newer.txt (5) newer, older.txt (5)
  // older, same.txt (4) equal; wider.txt (6) differs only in size.
  std::vector<Case> cases = {
      {"quiet by date", SyncMode::kDateTime, true, {}, 4, 19},
      {"asking by date, all declined", SyncMode::kDateTime, false, {2, 2, 2, 2}, 4, 19},
      {"quiet by size", SyncMode::kFileSize, true, {}, 4, 19},
      {"copy all", SyncMode::kCopyAll, true, {}, 5, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World t;
    std::string work = t.Dir("work");
    std::string stick = t.Dir("stick");
    t.Add("Work", work);
    t.Add("Stick", stick);
    // Writes a file to both trees with the given contents and times. A recipient time of 0 stands
    // for no file there, so new.txt exists only at the sender.
    auto pair = [&](const char* name, const std::string& sender, const std::string& recipient,
                    std::int64_t sender_time, std::int64_t recipient_time) {
      WriteFile(work + "/" + name, sender);
      SetMtime(work + "/" + name, sender_time);
      if (recipient_time == 0) return;
      WriteFile(stick + "/" + name, recipient);
      SetMtime(stick + "/" + name, recipient_time);
    };
    std::int64_t early = Local(2001, 6, 10, 10, 0, 0);
    std::int64_t late = Local(2001, 6, 15, 12, 0, 0);
    pair("new.txt", "new", "", late, 0);
    pair("newer.txt", "newer", "old", late, early);
    pair("older.txt", "older", "newest", early, late);
    pair("same.txt", "same", "same", early, early);
    pair("wider.txt", "wider!", "wide", late, late + 60);
    t.ops_.SetMode(c.mode);
    t.ops_.checked[kQuietBox] = c.quiet;
    t.ops_.answers = c.answers;
    t.Choose("Work", "Stick");
    t.RunSync();
    ASSERT_EQ(1u, t.ops_.planned.size());
    EXPECT_EQ(c.files, t.ops_.planned[0].first);
    EXPECT_EQ(c.bytes, t.ops_.planned[0].second);
    unsigned handled = 0;
    // Unchanged files are told as events too, so they are taken out before counting. In the asking
    // case all four questions are declined, and each declined file must still be told once.
    for (const EventRecord& event : t.ops_.events) handled += event.reason != kUnchangedReason;
    EXPECT_EQ(c.files, handled);
  }
}

TEST_F(SyncTest, TheCopyProgramsPlannedFilesAreToldAsTheirRecordsCome) {
  std::string work = Dir("work");
  std::string stick = Dir("stick");
  Add("Work", work);
  Add("Stick", stick);
  // File i holds i characters, so the sizes run from 0 to 29 and add up to 435. The empty f0 adds
  // no bytes but still counts as one of the 30 files.
  for (int i = 0; i < 30; ++i)
    WriteFile(work + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i), std::string(i, 'x'));
  // Makes the operator wait for the copy program, so that its records have come in by the time the
  // run returns. Without that, the helper's counts below might be read too early.
  ops_.waits_for_copy_programs = true;
  ops_.answers = {kAnswerOk};
  Choose("Work", "Stick");
  EXPECT_EQ(SyncOutcome::kFinished, RunWithTools());
  ASSERT_EQ(1u, ops_.planned.size());
  EXPECT_EQ(30u, ops_.planned[0].first);
  EXPECT_EQ(435u, ops_.planned[0].second);
  EXPECT_EQ(30u, ops_.helper_files);
  EXPECT_EQ(435u, ops_.helper_bytes);
  // The recipient was empty, so the tally has each of the 30 files as created and none as
  // replaced.
  EXPECT_EQ(30u, ops_.tally().count(RunAction::kCreate));
}
