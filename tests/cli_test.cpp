// velmar-cli as a user runs it: the built program beside this test program,
// on setup files and trees in a temporary directory.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/catalog.h"
#include "engine/failure_line.h"
#include "platform/collation.h"
#include "platform/files.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

// The console operator is velmar-cli's own; its answering is tested here
// directly, on memory streams.
#include "cli/arguments.cpp"
#include "cli/console_operator.cpp"
#include "cli/json_view.cpp"
#include "cli/left_out_lines.cpp"
#include "cli/progress_line.cpp"
#include "cli/verbs.cpp"

namespace {

// The fixture gives each test a fresh temporary directory with a setup file, a sender tree of two
// files, a recipient, and home, config and work places of its own. Environment and current
// directory are changed in the test process itself; the programs that Cli starts inherit both.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cli_ = platform::ProgramDirectory() + "/velmar-cli";
    // Checked before anything else, so that a program that was not built shows up as its missing
    // path and not as a wrong status in each test.
    ASSERT_TRUE(platform::IsExistingNonDirectory(cli_)) << cli_;
    // English unless a test says otherwise; no setup.def found by accident.
    unsetenv("LC_ALL");
    // LC_ALL and LC_MESSAGES both outrank LANG. With either one set, the tests that switch to
    // German by changing LANG alone would still get the language of the outer environment.
    unsetenv("LC_MESSAGES");
    setenv("LANG", "C", 1);
    // Both point into the temporary directory, so a setup.def in the configuration of whoever runs
    // the tests cannot be picked up by the lookup.
    setenv("HOME", dir_.Join("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.Join("config").c_str(), 1);
    // Written for its directory: WriteFile makes the missing parents, and the chdir below needs
    // work to exist. The recipient's .keep does the same, and is counted later as that entry's one
    // file.
    WriteFile(dir_.Join("work/.keep"), "");
    // The current directory is one of the places searched for setup.def, so it has to be one whose
    // content the test controls.
    ASSERT_EQ(0, chdir(dir_.Join("work").c_str()));
    WriteFile(dir_.Join("sender/a.txt"), "aaa");
    WriteFile(dir_.Join("sender/sub/b.txt"), "bb");
    WriteFile(dir_.Join("recipient/.keep"), "");
    // The four entries cover different cases: Work carries a remark after the semicolon, ExWork
    // ends in CR LF and is an entry that is not listed, Backup is plain, and Attic names a
    // directory that does not exist but is listed all the same.
    WriteFile(setup_, "Work=" + dir_.Join("sender") + ";the files I work on\n" +
                          "ExWork=" + dir_.Join("lock") + ";Work is locked\r\n" + "Backup=" +
                          dir_.Join("recipient") + "\n" + "Attic=" + dir_.Join("missing") + "\n");
  }

  // The words are taken by value because the program's path is put in front of them here; callers
  // pass only what follows the program name.
  ProgramRun Cli(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), cli_);
    return RunProgram(args, input, dir_.path());
  }

  ScopedTempDir dir_;
  std::string cli_;
  // Initialised from dir_, so it must stay declared after it: members are initialised in the order
  // of their declaration.
  std::string setup_ = dir_.Join("setup.def");
};

}  // namespace

TEST_F(CliTest, ListPrintsListedNamesInFileOrder) {
  // ExWork is in the file but not in the output; the other three come in file order, not sorted.
  ProgramRun run = Cli({"--setup", setup_, "list"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("Work\nBackup\nAttic\n", run.out);
  EXPECT_EQ("", run.err);
  // The option may stand after the verb as well, and as --setup=FILE.
  EXPECT_EQ("Work\nBackup\nAttic\n", Cli({"list", "--setup=" + setup_}).out);
}

TEST_F(CliTest, ListShowsTheSetupFileMessagesWhereTheyArise) {
  std::string content;
  // Two entries more than the table's 20, so that a message given once per surplus entry can be
  // told from one given once per file.
  for (int i = 1; i <= 22; ++i) content += "Entry" + std::to_string(i) + "=/p\n";
  WriteFile(setup_, content);
  ProgramRun run = Cli({"--setup", setup_, "list"});
  std::string expected;
  for (int i = 1; i <= 20; ++i) expected += "Entry" + std::to_string(i) + "\n";
  // One message for entry 21 and one for entry 22, both after the twenty names that fitted.
  for (int i = 0; i < 2; ++i)
    expected += "ErrorMessage\nTo many (20) entries in file setup.def!\n\n";
  EXPECT_EQ(expected, run.out);
  // Surplus entries are reported but do not make the command fail.
  EXPECT_EQ(0, run.status);
}

// The message names the file given; standard error says why, and after a
// lookup that found nothing, where it looked.
TEST_F(CliTest, SetupFileThatCannotBeOpened) {
  struct Case {
    const char* lang;
    const char* start;  // the text before the file name
  } cases[] = {
      {"C", "ErrorMessage\nCannot open file: "},
      {"de_DE.UTF-8", "FehlerMeldung\nFehler beim Öffnen der Datei: "},
  };
  // Never created, so opening it fails with the system's "no such file" error.
  std::string given = dir_.Join("nothing.def");
  // The system's words follow the language where the C library's German
  // catalog is installed (Debian: libc-l10n).
  bool german_catalog = Exists("/usr/share/locale/de/LC_MESSAGES/libc.mo");
  if (!german_catalog) std::printf("skipped: German system words (no libc.mo for de)\n");
  for (const Case& c : cases) {
    setenv("LANG", c.lang, 1);
    bool english = std::string(c.lang) == "C";
    std::string not_found = english || !german_catalog ? "No such file or directory"
                                                       : "Datei oder Verzeichnis nicht gefunden";
    for (const char* verb : {"list", "catalog"}) {
      std::vector<std::string> args = {"--setup", given, verb};
      // catalog needs its two arguments here; without them it would stop at the command line with
      // status 2 and never try the setup file.
      if (std::string(verb) == "catalog") args.insert(args.end(), {"Work", dir_.Join("c")});
      ProgramRun run = Cli(args);
      EXPECT_EQ(1, run.status) << verb;
      EXPECT_EQ(c.start + given + "!\n\n", run.out) << verb;
      EXPECT_EQ(std::string("velmar-cli: ") +
                    (english ? "cannot open '" + given + "': "
                             : "'" + given + "' kann nicht geöffnet werden: ") +
                    "open(" + given + "): " + not_found + "\n",
                run.err)
          << verb;
    }
    // Without --setup nothing is found: the current directory is empty. The
    // message is the one it always was with the places below it, a line
    // each; standard error names them too.
    ProgramRun run = Cli({"list"});
    // The order is that of the search: the program's directory, the current directory, then the
    // configuration directory. As XDG_CONFIG_HOME is set, no place below HOME is named.
    std::string looked = platform::ProgramDirectory() + "/setup.def\n" + dir_.Join("work") +
                         "/setup.def\n" + dir_.Join("config") + "/velmar/setup.def\n";
    EXPECT_EQ(c.start + std::string("setup.def!\n") + (english ? "Looked in:\n" : "Gesucht in:\n") +
                  looked + "\n",
              run.out);
    // The same three places as above, joined by commas, because standard error gets a single line.
    std::string places = platform::ProgramDirectory() + "/setup.def, " + dir_.Join("work") +
                         "/setup.def, " + dir_.Join("config") + "/velmar/setup.def\n";
    EXPECT_EQ(english ? "velmar-cli: cannot open 'setup.def': not found in: " + places
                      : "velmar-cli: 'setup.def' kann nicht geöffnet werden: nicht gefunden in: " +
                            places,
              run.err);
  }
}

// A FIFO would hold the reading until a writer came, a device would never
// end: both get the cannot-open message at once.
TEST_F(CliTest, SetupFileThatIsNoRegularFileIsNotRead) {
  std::string fifo = dir_.Join("fifo.def");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/urandom")}) {
    // Should the program open the FIFO for reading after all, this call would not return: the test
    // would hang and not fail with a message.
    ProgramRun run = Cli({"--setup", path, "list"});
    EXPECT_EQ(1, run.status) << path;
    EXPECT_EQ(0u, run.out.find("ErrorMessage\nCannot open file: "))
        << path << run.out.substr(0, 200);
    // A check of the beginning alone would miss bytes of the device printed after it; the bound on
    // the length catches them.
    EXPECT_LT(run.out.size(), 200u) << path;
  }
}

TEST_F(CliTest, SetupFileIsLookedUpLikeTheWindowDoes) {
  // The work directory holds no setup.def yet, so the search goes on to the configuration
  // directory.
  WriteFile(dir_.Join("config/velmar/setup.def"), "FromConfig=/x\n");
  EXPECT_EQ("FromConfig\n", Cli({"list"}).out);
  // The file in the configuration directory stays, so the second answer shows that the current
  // directory comes before it.
  WriteFile(dir_.Join("work/setup.def"), "FromHere=/x\n");
  EXPECT_EQ("FromHere\n", Cli({"list"}).out);
}

TEST_F(CliTest, CatalogWritesTheFileAndPrintsTheCount) {
  std::string catalog = dir_.Join("liste1.txt");
  ProgramRun run = Cli({"--setup", setup_, "catalog", "Work", catalog});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("2\n", run.out);
  // Records have a fixed size, so the length of the file gives their number: two files, two
  // records.
  EXPECT_EQ(2 * kCatalogRecordSize, ReadFile(catalog).size());
  std::string content = ReadFile(catalog);
  // The size is written with ten digits and leading zeros between tabs, and the path ends at a
  // '#'. The three bytes "aaa" give 0000000003, the two bytes "bb" in the subdirectory give
  // 0000000002.
  EXPECT_NE(std::string::npos, content.find("\t0000000003\t" + dir_.Join("sender/a.txt") + "#"));
  EXPECT_NE(std::string::npos,
            content.find("\t0000000002\t" + dir_.Join("sender/sub/b.txt") + "#"));

  // Only a.txt lies directly in the entry's directory. The same catalog file is used again, so a
  // length of one record also shows that the earlier two were replaced and not added to.
  run = Cli({"--setup", setup_, "catalog", "--no-subdirs", "Work", catalog});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("1\n", run.out);
  EXPECT_EQ(kCatalogRecordSize, ReadFile(catalog).size());

  run = Cli({"--setup", setup_, "catalog", "Backup", catalog});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("1\n", run.out) << "the .keep file";
}

// A directory below the entry that cannot be listed leaves a catalog without
// its subtree: named on standard error, and the command fails.
TEST_F(CliTest, CatalogWithADirectoryThatCannotBeListed) {
  // Each name is short enough for a file system that allows 255 bytes, but together with the slash
  // they make 281 characters. The directory's text is therefore over the limit however short the
  // path of the temporary directory is.
  std::string unlisted = dir_.Join("sender/" + std::string(200, 'd') + "/" + std::string(80, 'e'));
  WriteFile(unlisted + "/lost.txt", "");
  ProgramRun run = Cli({"--setup", setup_, "catalog", "Work", dir_.Join("liste1.txt")});
  EXPECT_EQ(1, run.status);
  // The two files that were reached are still counted and the count is printed; only the status
  // and standard error tell that lost.txt is missing.
  EXPECT_EQ("2\n", run.out);
  EXPECT_EQ(
      "velmar-cli: cannot list '" + unlisted + "': directory text longer than 255 characters\n",
      run.err);
}

TEST_F(CliTest, CatalogFailures) {
  std::string catalog = dir_.Join("liste1.txt");
  // The rows fall into two kinds. An entry that is not listed, which includes a name in the wrong
  // case, stops before any catalog is begun: no count and nothing on standard error. A directory
  // that cannot be read or a file that cannot be written gives the message, then the count 0, and
  // the reason on standard error.
  struct Case {
    std::string entry;
    std::string file;
    std::string out;
    std::string err;  // what failed and why, on standard error
  } cases[] = {
      {"ExWork", catalog, "ErrorMessage\nEntry ExWork is not listed in file setup.def!\n\n", ""},
      {"work", catalog, "ErrorMessage\nEntry work is not listed in file setup.def!\n\n", ""},
      {"Attic", catalog, "ErrorMessage\nFindFirstFile: INVALID_HANDLE_VALUE\n\n0\n",
       "velmar-cli: cannot list '" + dir_.Join("missing") + "': No such file or directory\n"},
      {"Work", dir_.Join("no/liste1.txt"),
       "ErrorMessage\nCannot create/open file " + dir_.Join("no/liste1.txt") +
           " , please proof path...!\n\n0\n",
       "velmar-cli: cannot write '" + dir_.Join("no/liste1.txt") + "': open(" +
           dir_.Join("no/liste1.txt") + "): No such file or directory\n"},
  };
  for (const Case& c : cases) {
    ProgramRun run = Cli({"--setup", setup_, "catalog", c.entry, c.file});
    EXPECT_EQ(1, run.status) << c.entry;
    EXPECT_EQ(c.out, run.out) << c.entry;
    EXPECT_EQ(c.err, run.err) << c.entry;
  }
  // The tests use German for Germany, Austria and Switzerland in turn, so the choice may not hang
  // on the country part of the locale.
  setenv("LANG", "de_AT.UTF-8", 1);
  EXPECT_EQ("FehlerMeldung\nDer Eintrag ExWork steht nicht in der Liste der Datei setup.def!\n\n",
            Cli({"--setup", setup_, "catalog", "ExWork", catalog}).out);
}

TEST_F(CliTest, WrongCommandLinesGetOneLineAndStatusTwo) {
  // Begins with a space of its own. The usage text for list also ends in one, which is why that
  // row expects two spaces before the bracket.
  const std::string hint = " (Try: velmar-cli --help)\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "velmar-cli: no verb given" + hint},
      {{"frobnicate"}, "velmar-cli: unknown verb: frobnicate" + hint},
      {{"--verbose"}, "velmar-cli: unknown option: --verbose" + hint},
      {{"list", "extra"}, "velmar-cli: wrong number of arguments; use: velmar-cli list " + hint},
      {{"catalog", "Work"},
       "velmar-cli: wrong number of arguments; use: velmar-cli catalog ENTRY FILE "
       "[--no-subdirs]" +
           hint},
      {{"catalog", "Work", "f", "g"},
       "velmar-cli: wrong number of arguments; use: velmar-cli catalog ENTRY FILE "
       "[--no-subdirs]" +
           hint},
      {{"catalog", "Work", "f", "--quiet"},
       "velmar-cli: unknown option for catalog: --quiet" + hint},
      {{"catalog", "Work", "f", "--no-subdirs=yes"},
       "velmar-cli: unknown option for catalog: --no-subdirs=yes" + hint},
      {{"list", "--setup"}, "velmar-cli: missing value for --setup" + hint},
  };
  for (const Case& c : cases) {
    // Run without --setup and with no setup.def in the work directory: a wrong command line has to
    // be refused before a setup file is looked for, or its message would appear on standard
    // output.
    ProgramRun run = Cli(c.args);
    // Status 2 is kept for wrong command lines, so a script can tell them from work that failed,
    // which gives 1.
    EXPECT_EQ(2, run.status) << c.err;
    EXPECT_EQ(c.err, run.err);
    EXPECT_EQ("", run.out) << c.err;
  }
}

TEST_F(CliTest, DoubleDashEndsTheOptions) {
  // An entry whose name looks like an option. Without the "--" before it the word would be refused
  // as an unknown option.
  WriteFile(setup_, "--odd=" + dir_.Join("sender") + "\n");
  ProgramRun run = Cli({"--setup", setup_, "catalog", "--", "--odd", dir_.Join("c")});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("2\n", run.out);
}

TEST_F(CliTest, HelpExplainsEveryVerbAndTheExitStatus) {
  // The arguments of catalog are left out on purpose: a request for help is answered before they
  // are counted.
  ProgramRun run = Cli({"catalog", "--help"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.err);
  // The parts that begin with a line break and two spaces must each open a line of their own in
  // the usage, so a mention of the verb elsewhere in the text is not enough.
  for (const char* part :
       {"Usage: velmar-cli [--setup FILE] VERB [ARGUMENTS]", "\n  velmar-cli list\n",
        "\n  velmar-cli catalog ENTRY FILE [--no-subdirs]\n", "--no-subdirs",
        "Exit status: 0 done; 1 "}) {
    EXPECT_NE(std::string::npos, run.out.find(part)) << part;
  }
  setenv("LANG", "de_CH.UTF-8", 1);
  EXPECT_NE(std::string::npos, Cli({"--help"}).out.find("Rückgabewert: 0 erledigt"));
}

TEST_F(CliTest, ShortHelpAndVersion) {
  // The output of --help serves as the reference, so this test checks that -h gives the same text
  // and leaves the wording to the test above.
  std::string help = Cli({"--help"}).out;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-h"}, help},
      {{"sync", "-h"}, help},
      {{"--version"}, "velmar-cli (Velmar) 0.6b\n"},
      {{"list", "--version"}, "velmar-cli (Velmar) 0.6b\n"},
  };
  for (const Case& c : cases) {
    ProgramRun run = Cli(c.args);
    EXPECT_EQ(0, run.status) << c.args.front();
    EXPECT_EQ("", run.err);
    EXPECT_EQ(c.out, run.out);
  }
  // After "--" they are words like any other.
  EXPECT_EQ(2, Cli({"catalog", "--", "--version"}).status);
}

namespace {

// The console operator on memory streams: what it prints, what it answers.
struct ConsoleRun {
  std::vector<int> answers;
  std::string out;
};

ConsoleRun AskConsole(const std::string& input, int questions) {
  // The cast is sound because a stream opened with "r" never writes to the buffer; the string must
  // outlive the stream, which reads from it directly.
  std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  // Reports end of file at the first read. A memory stream of size zero will not do, as some C
  // libraries refuse to open one.
  if (input.empty()) in = std::fopen("/dev/null", "r");
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  ConsoleRun run;
  {
    // The operator lives in a block of its own so that it is gone before the streams it uses are
    // closed.
    ConsoleOperator ops(in, out);
    for (int i = 0; i < questions; ++i)
      run.answers.push_back(ops.ShowPrompt("Copy?", "Message", true));
  }
  // Closing comes before the buffer is read: open_memstream sets buffer and size only on a flush
  // or a close. The buffer then belongs to the caller, hence the free below.
  std::fclose(out);
  std::fclose(in);
  run.out.assign(buffer, size);
  std::free(buffer);
  return run;
}

}  // namespace

TEST(ConsoleOperator, AnswersFromStandardInput) {
  // The language is a global shared by the tests of this program, so each test that depends on it
  // sets it first.
  UseEnglish = true;
  const std::string q = "Message\nCopy?\nOK or Cancel? (y/n) ";
  // Case, blanks around the word and a carriage return do not matter. An unclear or empty line
  // repeats only the question, not the title and text, so "maybe", an empty line and "y" print it
  // three times. When the input ends, the answer is Cancel and one more line break follows.
  struct Case {
    std::string input;
    int questions;
    std::vector<int> answers;
    std::string out;
  } cases[] = {
      {"y\n", 1, {kAnswerOk}, q + "\n"},
      {"OK\nno\n", 2, {kAnswerOk, kAnswerCancel}, q + "\n" + q + "\n"},
      {"  Yes \r\nc\n", 2, {kAnswerOk, kAnswerCancel}, q + "\n" + q + "\n"},
      {"o\ncancel\n", 2, {kAnswerOk, kAnswerCancel}, q + "\n" + q + "\n"},
      {"maybe\n\ny\n",
       1,
       {kAnswerOk},
       q + "OK or Cancel? (y/n) OK or Cancel? (y/n) \n"},  // asked again until it is clear
      {"", 1, {kAnswerCancel}, q + "\n\n"},                // no input at all
      {"y", 2, {kAnswerOk, kAnswerCancel}, q + "\n" + q + "\n\n"},
  };
  for (const Case& c : cases) {
    ConsoleRun run = AskConsole(c.input, c.questions);
    EXPECT_EQ(c.answers, run.answers) << c.input;
    EXPECT_EQ(c.out, run.out) << c.input;
  }
}

TEST(ConsoleOperator, MessagesOptionsAndLists) {
  UseEnglish = false;
  std::FILE* in = std::fopen("/dev/null", "r");
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  {
    ConsoleOperator ops(in, out);
    // With false as the last argument it is a message and not a question: the answer is OK at
    // once, although the input is at its end. The question after it gets Cancel from the same
    // input.
    EXPECT_EQ(kAnswerOk, ops.ShowPrompt("Text\n\tmore", "Meldung", false));
    EXPECT_EQ(kAnswerCancel, ops.ShowPrompt("Frage", "Meldung", true));
    EXPECT_TRUE(ops.Subdirectories());
    EXPECT_FALSE(ops.Quiet());
    EXPECT_EQ(SyncMode::kDateTime, ops.GetSyncMode());
    ops.SetChecked(kQuietBox, true);
    ops.SetMode(SyncMode::kCopyAll);
    EXPECT_TRUE(ops.Quiet());
    EXPECT_EQ(SyncMode::kCopyAll, ops.GetSyncMode());

    // Backup is added twice, to show below which of two equal names a selection takes.
    for (const char* name : {"Work", "Backup", "Attic", "Backup"}) ops.AddListedName(name);
    EXPECT_EQ(-1, ops.GetSelIndex(kSenderList));
    EXPECT_TRUE(ops.Select(kSenderList, "Work"));
    EXPECT_TRUE(ops.Select(kRecipientList, "Backup"));
    EXPECT_FALSE(ops.Select(kRecipientList, "Nothing"));
    // Sorted, the lists hold Attic, Backup, Backup, Work at 0 to 3. Work is therefore 3, the first
    // Backup is 1, and index 4 lies past the end and reads as empty text.
    EXPECT_EQ(3, ops.GetSelIndex(kSenderList)) << "sorted like the window's lists";
    EXPECT_EQ("Work", ops.GetString(kSenderList, 3));
    EXPECT_EQ(1, ops.GetSelIndex(kRecipientList)) << "the first of two equal names";
    EXPECT_EQ("", ops.GetString(kSenderList, 4));

    ops.CmOk();
    EXPECT_EQ(kAnswerOk, ops.close_result());
    // The quiet box was set above and read as on; after CmOk the same call gives false.
    EXPECT_FALSE(ops.Quiet()) << "options read as off once closed";
  }
  std::fclose(out);
  std::fclose(in);
  // Only the two prompts have printed anything; setting options, filling the lists and selecting
  // leave no trace in the output.
  EXPECT_EQ("Meldung\nText\n\tmore\n\nMeldung\nFrage\nOK oder Abbrechen? (j/n) \n\n",
            std::string(buffer, size));
  std::free(buffer);
}

namespace {

/// What a progress line drew into a file after one copied file of 1.5 MiB
/// of four, and, with `wait`, once more after a second of work.
std::string DrawnAfterOneFile(bool wait, ProgressLine::Erase erase = ProgressLine::Erase::kEscape) {
  std::FILE* stream = std::tmpfile();
  ProgressLine line(stream, true, erase);
  line.Expect(4);
  RunTally tally;
  tally.Count(RunEvent{RunAction::kCreate, "a", "", {"01.01.2024", "10:00:00", "0001572864"}, {}});
  line.Update(tally);
  if (wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    line.Tick();
  }
  line.Clear();
  std::rewind(stream);
  std::string text;
  for (int c; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
  std::fclose(stream);
  return text;
}

/// The last drawing of `text`: what stands between its last two carriage returns.
std::string LastDrawing(const std::string& text) {
  std::size_t end = text.rfind('\r');
  std::size_t begin = end == std::string::npos ? std::string::npos : text.rfind('\r', end - 1);
  if (begin == std::string::npos) return text;
  return text.substr(begin, end - begin);
}

// The console's lists hold the names as the window's do: in the user's order.
TEST(ConsoleOperatorTest, ListsFollowTheUsersLocale) {
  setenv("LANG", "de_DE.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_COLLATE");
  if (!platform::UserCollation().found())
    GTEST_SKIP() << "skipped: locale de_DE.UTF-8 is not installed";
  ConsoleOperator ops(stdin, stdout);
  for (const char* name : {"Zeta", "Öl", "Apfel", "Äpfel", "Ost"}) ops.AddListedName(name);
  std::vector<std::string> items;
  for (int i = 0; i < 5; ++i) items.push_back(ops.GetString(kSenderList, i));
  EXPECT_EQ((std::vector<std::string>{"Apfel", "Äpfel", "Öl", "Ost", "Zeta"}), items);
  ASSERT_TRUE(ops.Select(kSenderList, "Öl"));
  EXPECT_EQ(2, ops.GetSelIndex(kSenderList));
}

}  // namespace

// German puts "noch" before the time left and a decimal comma in the sizes,
// as the German summary line does in its seconds.
TEST(ProgressLine, SpeaksEachLanguageInItsOwnOrder) {
  UseEnglish = false;
  std::string german = LastDrawing(DrawnAfterOneFile(true));
  EXPECT_TRUE(std::regex_match(german, std::regex("\r1/4 Dateien, 1,5 MiB, [0-9]+(,[0-9])? "
                                                  "[KMGT]?i?B/s, noch [0-9]+:[0-9]{2}:[0-9]{2}"
                                                  "\x1b\\[K")))
      << german;
  UseEnglish = true;
  std::string english = LastDrawing(DrawnAfterOneFile(true));
  EXPECT_TRUE(std::regex_match(english, std::regex("\r1/4 files, 1.5 MiB, [0-9]+(\\.[0-9])? "
                                                   "[KMGT]?i?B/s, [0-9]+:[0-9]{2}:[0-9]{2} left"
                                                   "\x1b\\[K")))
      << english;
}

// The first file of a run says nothing of the rate nor of the time left
// (once "13:46:16 left" from one file in the first half second); a terminal without cursor
// control (TERM=dumb) gets its line taken back with blanks, never an escape.
TEST(ProgressLine, EstimatesOnlyOnceThereIsABasisAndErasesWithBlanksOnADumbTerminal) {
  UseEnglish = true;
  std::string at_once = DrawnAfterOneFile(false);
  EXPECT_TRUE(std::regex_match(at_once, std::regex("\r1/4 files, 1.5 MiB\x1b\\[K\r\x1b\\[K")))
      << at_once;
  std::string dumb = DrawnAfterOneFile(true, ProgressLine::Erase::kBlanks);
  EXPECT_EQ(std::string::npos, dumb.find('\x1b')) << dumb;
  EXPECT_NE(std::string::npos, dumb.find(" left")) << dumb;
  // Two drawings, the second the longer one; taking it back blanks each of its columns.
  std::vector<std::string> pieces;
  for (std::size_t at = 0, next; at < dumb.size(); at = next + 1) {
    next = dumb.find('\r', at);
    if (next == std::string::npos) next = dumb.size();
    pieces.push_back(dumb.substr(at, next - at));
  }
  ASSERT_EQ(4u, pieces.size()) << dumb;
  EXPECT_EQ(std::string(pieces[2].size(), ' '), pieces[3]) << dumb;
}

// A failure line names the path escaped, and the directory that could not
// be read as the German message that counts such directories says it.
TEST(FailureLine, EscapesThePathAndReadsAsTheMessage) {
  // The path holds a real line break. The expected text has a backslash and an n in its place, so
  // one failure stays one line.
  RunEvent event{RunAction::kFail, "d/new\nline", "openat(d): Permission denied", {}, {}};
  // The operation chooses the verb of the sentence: kList gives "cannot list" in English and
  // "gelesen" in German.
  event.operation = FailedOperation::kList;
  UseEnglish = false;
  EXPECT_EQ("velmar-cli: 'd/new\\nline' kann nicht gelesen werden: openat(d): Permission denied\n",
            FailureLine("velmar-cli", event));
  UseEnglish = true;
  EXPECT_EQ("velmar-cli: cannot list 'd/new\\nline': openat(d): Permission denied\n",
            FailureLine("velmar-cli", event));
}

namespace {

const Verb kTableVerb = {"sync", "SENDER RECIPIENT", {"", ""}, nullptr};

/// The flags and positional words `words` parse into, as one text; "usage"
/// when they are refused.
std::string Parsed(const VerbWords& words) {
  VerbArguments arguments;
  if (!ParseVerbWords(kTableVerb, words,
                      {{"--quiet", false, 'q'},
                       {"--dry-run", false, 'n'},
                       {"--verbose", false, 'v'},
                       {"--checksum", false, 'c'},
                       {"--itemize", false, 'i'},
                       {"--mode", true},
                       {"--exclude", true, 'e'}},
                      0, 2, &arguments))
    return "usage";
  std::string text;
  for (const auto& [name, value] : arguments.all) text += name + "=" + value + " ";
  for (const std::string& word : arguments.positional) text += "[" + word + "] ";
  return text;
}

}  // namespace

// Short options bundle as rsync's do, and each reads as its long form.
TEST(Arguments, ShortOptionsParseAsTheirLongForms) {
  struct Case {
    VerbWords short_form;
    VerbWords long_form;
  };
  const Case cases[] = {
      {{"-n"}, {"--dry-run"}},
      {{"-nv", "A", "B"}, {"A", "--dry-run", "--verbose", "B"}},
      {{"-vn"}, {"--dry-run", "--verbose"}},
      {{"-q", "-v"}, {"--quiet", "--verbose"}},
      {{"-nvqci"}, {"--dry-run", "--verbose", "--quiet", "--checksum", "--itemize"}},
      {{"-e*.tmp"}, {"--exclude", "*.tmp"}},
      {{"-ne", "*.o"}, {"--dry-run", "--exclude=*.o"}},
      {{"-e", "-n"}, {"--exclude", "-n"}},
      {{"-n", "--", "-v"}, {"--dry-run", "--", "-v"}},
      {{"-"}, {"-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.short_form));
    std::string parsed = Parsed(c.short_form);
    EXPECT_NE("usage", parsed);
    EXPECT_EQ(Parsed(c.long_form), parsed);
  }
  // "--" keeps a word that looks like options apart; "-" is a word too.
  EXPECT_EQ("[-nv] ", Parsed({"--", "-nv"}));
  EXPECT_EQ("--dry-run= --verbose= [A] [B] ", Parsed({"-nv", "A", "B"}));
  for (const VerbWords& refused : std::vector<VerbWords>{{"-nz"}, {"-z"}, {"-ne"}, {"-m"}}) {
    EXPECT_EQ("usage", Parsed(refused)) << ::testing::PrintToString(refused);
  }
}
