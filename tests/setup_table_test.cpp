/*
 * Writes small setup files into temporary directories, has ReadSetupFile parse them, and compares
 * the table, the names given to the listing callback, the prompts and the result with expected
 * values. ReadContent performs one such read and copies what it produced into a ReadOutcome, whose
 * entries ExpectEntries checks field by field. Further tests look entries up by name, classify
 * guard names and locate the file through the working and config directories. UseEnglish is shared
 * by the whole process, so a test that checks message texts sets it first.
 */
#include "engine/setup_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/scripted_operator.h"
#include "tests/support/temp_dir.h"

namespace {

struct Expected {
  std::string name;
  std::string path;
  std::string note;
};

// All that one read produced, copied out so that it stays valid when the table is filled again.
struct ReadOutcome {
  ReadResult result;
  // Every entry in the table, guards included.
  std::vector<Expected> entries;
  // Only the names the reader passed to its callback, in order; guards are in entries but not
  // here.
  std::vector<std::string> listed;
  std::vector<PromptRecord> prompts;
};

// The table is static, so each call reads over what the previous call left. A reader that did not
// reset Count would show up here as surplus entries.
ReadOutcome ReadContent(const std::string& content) {
  ScopedTempDir dir;
  std::string path = dir.Join("setup.def");
  WriteFile(path, content);
  static SetupTable table;
  ScriptedOperator ops;
  ReadOutcome out;
  out.result = ReadSetupFile(
      table, ops, [&](const char* name) { out.listed.push_back(name); }, path);
  for (int i = 0; i < table.Count; ++i) {
    const SetupEntry& e = table.entries[i];
    out.entries.push_back(
        {std::string(e.Name.view()), std::string(e.Path.view()), std::string(e.Note.view())});
  }
  out.prompts = ops.prompts;
  return out;
}

// A failed ASSERT_EQ returns from this function only: it keeps the loop from indexing past the end
// of got.entries, while the calling test goes on with its next check.
void ExpectEntries(const std::vector<Expected>& expected, const ReadOutcome& got,
                   const std::string& label) {
  ASSERT_EQ(expected.size(), got.entries.size()) << label;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].name, got.entries[i].name) << label << " entry " << i;
    EXPECT_EQ(expected[i].path, got.entries[i].path) << label << " entry " << i;
    EXPECT_EQ(expected[i].note, got.entries[i].note) << label << " entry " << i;
  }
}

}  // namespace

// A '=' switches to the path and a ';' to the note, and a field entered again is continued. So
// ExName=first;second=third puts "first" in the path, "second" in the note and then appends
// "third", giving "firstthird". Lines whose name has three characters or fewer once spaces are
// gone yield no entry: "abc" is skipped, "abc" plus a tab is kept. In the last case the x run
// covers offsets 5009 to 9098 (5001 bytes of comment line, 8 of Home line before it) and its name
// is cut to 79.
TEST(ReadSetupFile, LinesBecomeEntries) {
  UseEnglish = true;
  struct Case {
    const char* label;
    std::string content;
    std::vector<Expected> entries;
    std::vector<std::string> listed;
  } cases[] = {
      {"empty file", "", {}, {}},
      {"plain LF line keeps no line end",
       "Home=/data/home\n",
       {{"Home", "/data/home", ""}},
       {"Home"}},
      {"CR LF line keeps no line end",
       "Home=/data/home\r\n",
       {{"Home", "/data/home", ""}},
       {"Home"}},
      {"note of a listed entry is dropped",
       "Home=/data/home;my files\r\n",
       {{"Home", "/data/home", ""}},
       {"Home"}},
      {"guard keeps its note, without line end",
       "ExHome=/data/lock;Home is locked\r\n",
       {{"ExHome", "/data/lock", "Home is locked"}},
       {}},
      {"spaces leave the name only",
       " Ho me  = /my path / ;x\n",
       {{"Home", " /my path / ", ""}},
       {"Home"}},
      {"comment, empty lines, short names", ";Home=/x\n\n\r\nabc=/x\n=/x\n", {}, {}},
      {"tab counts towards the name", "ab\t=/x\nabc\t=/y\n", {{"abc\t", "/y", ""}}, {"abc\t"}},
      {"no marker: name only", "Something\r\n", {{"Something", "", ""}}, {"Something"}},
      {"markers switch back and forth",
       "ExName=first;second=third\n",
       {{"ExName", "firstthird", "second"}},
       {}},
      {"second marker of a field is dropped",
       "Home=a=b\nExHome=p;n;o;te\n",
       {{"Home", "ab", ""}, {"ExHome", "p", "note"}},
       {"Home"}},
      {"last line without LF",
       "Home=/a\nWork=/b",
       {{"Home", "/a", ""}, {"Work", "/b", ""}},
       {"Home", "Work"}},
      {"0x1A is an ordinary byte", "Home=/a\n\x1a", {{"Home", "/a", ""}}, {"Home"}},
      {"a CR not before LF stays",
       "Home=/a\rb\nWork=/c\r\r\nLast=/d\r",
       {{"Home", "/a\rb", ""}, {"Work", "/c\r", ""}, {"Last", "/d\r", ""}},
       {"Home", "Work", "Last"}},
      {"a CR before a marker stays in its field",
       "Home\r=/a\n",
       {{"Home\r", "/a", ""}},
       {"Home\r"}},
      {"every case form of ex is a guard",
       "exOne=/1\nExOne=/2\neXOne=/3\nEXOne=/4\nExtra=/5\nOne1=/6\n",
       {{"exOne", "/1", ""},
        {"ExOne", "/2", ""},
        {"eXOne", "/3", ""},
        {"EXOne", "/4", ""},
        {"Extra", "/5", ""},
        {"One1", "/6", ""}},
       {"One1"}},
      {"lines across the read buffer",
       std::string(5000, ';') + "\nHome=/a\n" + std::string(4090, 'x') + "=/b\n",
       {{"Home", "/a", ""}, {std::string(79, 'x'), "/b", ""}},
       {"Home", std::string(79, 'x')}},
  };
  for (const Case& c : cases) {
    ReadOutcome got = ReadContent(c.content);
    EXPECT_EQ(ReadResult::kOpened, got.result) << c.label;
    ExpectEntries(c.entries, got, c.label);
    EXPECT_EQ(c.listed, got.listed) << c.label;
    // None of these lines is an error to the reader, so even skipped and shortened ones must stay
    // silent.
    EXPECT_TRUE(got.prompts.empty()) << c.label;
  }
}

// With its Ex the name has 102 characters and is cut to 79, which leaves 77 of the n's; the path
// goes from 300 to 259 and the note from 100 to 79. The line has to be a guard, because a listed
// entry would lose its note. The Home line after it shows that the cut text did not spill into the
// next entry.
TEST(ReadSetupFile, LongFieldsAreCutWithoutTouchingTheirNeighbours) {
  std::string name(100, 'n');
  std::string path(300, 'p');
  std::string note(100, 'o');
  ReadOutcome got = ReadContent("Ex" + name + "=" + path + ";" + note + "\r\nHome=/a\n");
  ExpectEntries({{"Ex" + std::string(77, 'n'), std::string(259, 'p'), std::string(79, 'o')},
                 {"Home", "/a", ""}},
                got, "long fields");
}

// The reader keeps what it always kept; it only remembers when the path it
// stored is not the path the line gave.
TEST(ReadSetupFile, RemembersPathsItHadToChange) {
  struct Case {
    // The case with a NUL passes its length, 14, explicitly; built from the bare literal, the
    // string would end after "/data".
    std::string content;
    std::string path;
    // A second '=' on a line marks the path as damaged even when nothing follows it, as in
    // "Work=/data/R=", since the given path had a character that the stored one lacks. A note
    // placed before the path does no harm: "Work;a note=/data/R" has a single '='. For the length,
    // 259 characters still fit and 260 do not.
    PathDamage damage;
  } cases[] = {
      {"Work=" + std::string(259, 'p') + "\r\n", std::string(259, 'p'), PathDamage::kNone},
      {"Work=" + std::string(260, 'p') + "\n", std::string(259, 'p'), PathDamage::kTooLong},
      {"Work=" + std::string(300, 'p') + ";note\n", std::string(259, 'p'), PathDamage::kTooLong},
      {"Work=/data/R=2\n", "/data/R2", PathDamage::kMarkerLost},
      {"Work=/data/R;2=3\r\n", "/data/R3", PathDamage::kMarkerLost},
      {"Work=/data/R;a note\r\n", "/data/R", PathDamage::kNone},
      {"Work=/data/R=\n", "/data/R", PathDamage::kMarkerLost},
      {"Work=/data/R;x=\n", "/data/R", PathDamage::kMarkerLost},
      {"Work=/data/R;note=\r\n", "/data/R", PathDamage::kMarkerLost},
      {"Work==/data/R\n", "/data/R", PathDamage::kMarkerLost},
      {"Work;a note=/data/R\n", "/data/R", PathDamage::kNone},
      {"Work = = /data\n", "  /data", PathDamage::kMarkerLost},
      {"ExWork=/flag;note=x\n", "/flagx", PathDamage::kMarkerLost},
      {std::string("Work=/data\0/R\n", 14), "/data", PathDamage::kNulByte},
      {"Work=/data;note\nHome=/home\n", "/data", PathDamage::kNone},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    WriteFile(dir.Join("setup.def"), c.content);
    // The same table serves every case, so a damage mark must be set afresh on each read: the last
    // case expects kNone in the slot where the case before it left kNulByte.
    static SetupTable table;
    ScriptedOperator ops;
    ASSERT_EQ(ReadResult::kOpened, ReadSetupFile(table, ops, nullptr, dir.Join("setup.def")));
    ASSERT_GE(table.Count, 1) << c.content;
    EXPECT_EQ(c.path, table.entries[0].Path.view()) << c.content;
    EXPECT_EQ(c.damage, table.entries[0].damage) << c.content;
    // Only the last case has two lines; its second entry must be unmarked as well.
    if (table.Count > 1) {
      EXPECT_EQ(PathDamage::kNone, table.entries[1].damage);
    }
    EXPECT_TRUE(ops.prompts.empty());
  }
}

// A FIFO or a device as the setup file must not hold the reader.
TEST(ReadSetupFile, AnythingButARegularFileCannotBeOpened) {
  ScopedTempDir dir;
  std::string fifo = dir.Join("setup.def");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  UseEnglish = true;
  // Nobody writes to the FIFO, so a blocking open for reading would never return, and the two
  // devices never reach an end of file. The reader has to turn all three down before it reads.
  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/urandom")}) {
    static SetupTable table;
    ScriptedOperator ops;
    EXPECT_EQ(ReadResult::kNotOpened, ReadSetupFile(table, ops, nullptr, path)) << path;
    EXPECT_EQ(0, table.Count);
    EXPECT_EQ(1u, ops.prompts.size()) << path;
  }
}

TEST(ReadSetupFile, TwentyEntriesAtMostOneMessageForEachFurtherLine) {
  UseEnglish = true;
  std::string content;
  std::vector<std::string> listed;
  for (int i = 0; i < 25; ++i) {
    // Every fifth line is a guard: guards take slots too.
    std::string name = (i % 5 == 4 ? "ExEntry" : "Entry") + std::to_string(i);
    content += name + "=/p" + std::to_string(i) + "\n";
    if (i % 5 != 4 && i < 20) listed.push_back(name);
    if (i == 21) content += "no\n;skipped=/x\n";  // short and comment lines show nothing
  }
  ReadOutcome got = ReadContent(content);
  ASSERT_EQ(20u, got.entries.size());
  EXPECT_EQ("Entry0", got.entries[0].name);
  EXPECT_EQ("ExEntry19", got.entries[19].name);
  EXPECT_EQ(listed, got.listed);
  ASSERT_EQ(5u, got.prompts.size());
  for (const PromptRecord& p : got.prompts) {
    // ReadContent passes a full path, yet this message shows only the last component, unlike the
    // message for a file that cannot be opened, which repeats the path as given.
    EXPECT_EQ("To many (20) entries in file setup.def!", p.text);
    EXPECT_EQ("ErrorMessage", p.caption);
    EXPECT_FALSE(p.ok_cancel);
  }
}

// One line more than the table holds, hence exactly one prompt.
TEST(ReadSetupFile, TooManyInGerman) {
  UseEnglish = false;
  std::string content;
  for (int i = 0; i < 21; ++i) content += "Entry" + std::to_string(i) + "=/p\n";
  ReadOutcome got = ReadContent(content);
  ASSERT_EQ(1u, got.prompts.size());
  EXPECT_EQ("Es sind zuviele (20) Einträge in der Datei setup.def!", got.prompts[0].text);
  EXPECT_EQ("FehlerMeldung", got.prompts[0].caption);
}

TEST(ReadSetupFile, MissingFileShowsTheMessageAndLeavesTheTableEmpty) {
  ScopedTempDir dir;
  static SetupTable table;
  table.Count = 3;  // left over from an earlier read
  for (bool english : {true, false}) {
    UseEnglish = english;
    ScriptedOperator ops;
    int sink_calls = 0;
    // On failure the old Count of 3 must be cleared, or callers would go on using entries of an
    // earlier file.
    EXPECT_EQ(ReadResult::kNotOpened,
              ReadSetupFile(
                  table, ops, [&](const char*) { ++sink_calls; }, dir.Join("setup.def")));
    EXPECT_EQ(0, table.Count);
    EXPECT_EQ(0, sink_calls);
    ASSERT_EQ(1u, ops.prompts.size());
    // The message names the file as it was given; the lookup's bare name
    // gives the text it always had.
    std::string given = dir.Join("setup.def");
    EXPECT_EQ(english ? "Cannot open file: " + given + "!"
                      : "Fehler beim Öffnen der Datei: " + given + "!",
              ops.prompts[0].text);
    EXPECT_EQ(english ? "ErrorMessage" : "FehlerMeldung", ops.prompts[0].caption);
    EXPECT_FALSE(ops.prompts[0].ok_cancel);
    ASSERT_EQ(1u, ops.events.size());
    EXPECT_EQ(RunAction::kFail, ops.events[0].action);
    EXPECT_EQ(given, ops.events[0].path);
    EXPECT_EQ("open(" + given + "): No such file or directory", ops.events[0].reason);

    // The lookup's bare name keeps the text it always had and adds, a line
    // each, where it looked.
    ScriptedOperator bare;
    // This relies on no setup.def being present in the places searched for a bare name; without a
    // prompt, at(0) below throws and the test fails.
    ReadSetupFile(table, bare, nullptr, "setup.def");
    std::string looked;
    for (const std::string& place : platform::BareNameCandidates("setup.def")) {
      looked += "\n" + place;
    }
    EXPECT_EQ(english ? "Cannot open file: setup.def!\nLooked in:" + looked
                      : "Fehler beim Öffnen der Datei: setup.def!\nGesucht in:" + looked,
              bare.prompts.at(0).text);
    EXPECT_NE(std::string::npos, looked.find("/velmar/setup.def")) << looked;
  }
}

// Home occurs twice and the first one, index 0, wins. Case, a missing letter or a trailing space
// each prevent a match, and an empty text finds nothing.
TEST(FindEntryByName, FirstExactMatchWithItsPattern) {
  ScopedTempDir dir;
  WriteFile(dir.Join("setup.def"),
            "Home=/data/home\nWork=/data/work/\nHome=/second\nExWork=/lock;locked\n");
  static SetupTable table;
  ScriptedOperator ops;
  ASSERT_EQ(ReadResult::kOpened, ReadSetupFile(table, ops, nullptr, dir.Join("setup.def")));
  struct Case {
    const char* text;
    bool found;
    int index;
    const char* pattern;
  } cases[] = {
      {"Home", true, 0, "/data/home/*"},
      {"Work", true, 1, "/data/work//*"},  // a trailing separator stays
      {"ExWork", true, 3, "/lock/*"},
      {"home", false, -1, ""},
      {"Hom", false, -1, ""},
      {"Home ", false, -1, ""},
      {"", false, -1, ""},
  };
  for (const Case& c : cases) {
    // Both start fresh for each case, so that after a miss the index must still read -1 and the
    // pattern must be empty.
    int index = -1;
    EntryPattern pattern;
    EXPECT_EQ(c.found, FindEntryByName(table, c.text, &index, &pattern)) << c.text;
    EXPECT_EQ(c.index, index) << c.text;
    EXPECT_EQ(c.pattern, pattern.view()) << c.text;
  }
}

TEST(FindEntryByName, PatternOfALongestPath) {
  ScopedTempDir dir;
  WriteFile(dir.Join("setup.def"), "Home=" + std::string(300, 'p') + "\n");
  static SetupTable table;
  ScriptedOperator ops;
  ASSERT_EQ(ReadResult::kOpened, ReadSetupFile(table, ops, nullptr, dir.Join("setup.def")));
  EntryPattern pattern;
  ASSERT_TRUE(FindEntryByName(table, "Home", nullptr, &pattern));
  EXPECT_EQ(std::string(259, 'p') + "/*", pattern.view());
}

TEST(IsGuardEntry, NameBeginsWithExInAnyCase) {
  struct Case {
    const char* name;
    bool guard;
  } cases[] = {{"ExHome", true}, {"exHome", true},  {"eXHome", true},
               {"EXHome", true}, {"Ex", true},      {"E", false},
               {"Home", false},  {"xEHome", false}, {"", false}};
  for (const Case& c : cases) {
    SetupEntry entry;
    // The name is assigned directly because the reader would skip names as short as "E" or "Ex".
    entry.Name.Assign(c.name);
    EXPECT_EQ(c.guard, IsGuardEntry(entry)) << c.name;
  }
}

// Three lookups in turn: only the config directory has the file, then both have it and the current
// directory wins, then neither has it.
TEST(LocateSetupFile, CurrentDirectoryThenConfigDirectory) {
  ScopedTempDir dir;
  std::string work = dir.Join("work");
  std::string config = dir.Join("config");
  // The content of this file does not matter; writing it makes the work directory exist for chdir.
  WriteFile(work + "/keep", "");
  WriteFile(config + "/velmar/setup.def", "Home=/a\n");
  // The working directory and the environment belong to the whole process, so the relative name
  // "setup.def" is resolved against work from here on.
  ASSERT_EQ(0, chdir(work.c_str()));
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(config + "/velmar/setup.def", LocateSetupFile());
  WriteFile(work + "/setup.def", "Home=/a\n");
  EXPECT_EQ("setup.def", LocateSetupFile());
  unlink((work + "/setup.def").c_str());
  setenv("XDG_CONFIG_HOME", dir.Join("nowhere").c_str(), 1);
  EXPECT_EQ("setup.def", LocateSetupFile()) << "the bare name, so that opening fails";
}
