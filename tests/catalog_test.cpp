#include "engine/catalog.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/exclusions.h"
#include "tests/support/scripted_operator.h"
#include "tests/support/temp_dir.h"

namespace {

// tzset makes the C library take up the changed variable, since localtime_r need not look at it
// again by itself. The setting outlasts the test, so tests that compare dates call this first.
void UseTimeZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// The records of a catalog file; fails the test when its length is no
// multiple of the record size.
std::vector<std::string> Records(const std::string& catalog) {
  std::string content = ReadFile(catalog);
  // This check does not end the function, so the loop below takes whole records only: a file of
  // two and a half records still yields two.
  EXPECT_EQ(0u, content.size() % kCatalogRecordSize) << "catalog length " << content.size();
  std::vector<std::string> records;
  for (std::size_t at = 0; at + kCatalogRecordSize <= content.size(); at += kCatalogRecordSize) {
    records.push_back(content.substr(at, kCatalogRecordSize));
  }
  return records;
}

// Goes through the parser, so the '#' fill is gone and the result can be compared with a real
// path. It is a copy that does not depend on the record's lifetime.
std::string PathOf(const std::string& record) {
  return std::string(ParseCatalogRecord(record.data(), record.size()).path);
}

// Keeps the order of the catalog, which the depth-first test depends on.
std::vector<std::string> Paths(const std::vector<std::string>& records) {
  std::vector<std::string> paths;
  for (const std::string& r : records) paths.push_back(PathOf(r));
  return paths;
}

// A record as the format lays it down.
std::string Record(const std::string& date, const std::string& time, const std::string& size,
                   const std::string& path) {
  // A path that fills the field gets no padding; without this test the unsigned subtraction would
  // wrap for a longer one. Date, time and size are taken as they come, so callers pass them at
  // full width, such as "0000000005".
  std::string fill = path.size() < kPathFieldLength
                         ? std::string(kPathFieldLength - path.size(), '#')
                         : std::string();
  return date + "\t" + time + "\t" + size + "\t" + path + fill + "\r\n";
}

// Cuts at the last separator: "/t/one/a" gives "/t/one". A path without a separator comes back
// whole.
std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

TEST(BuildCatalog, RecordOfAFileWithKnownTimeAndSize) {
  UseTimeZone("UTC");
  ScopedTempDir dir;
  std::string tree = dir.Join("tree");
  WriteFile(tree + "/report.txt", "12345");
  SetMtime(tree + "/report.txt", 888743103);  // 01.03.1998 09:05:03 UTC
  WriteFile(tree + "/empty", "");
  SetMtime(tree + "/empty", 946684799);  // 31.12.1999 23:59:59 UTC
  ScriptedOperator ops;
  std::string catalog = dir.Join("liste1.txt");
  std::string pattern = tree + "/*";
  EXPECT_EQ(2u, BuildCatalog(ops, catalog.c_str(), pattern.c_str()));
  std::vector<std::string> records = Records(catalog);
  // Sorted by path, "empty" comes before "report.txt". Sorting the raw records would order them by
  // the text of the date and put 01.03.1998 first.
  std::sort(records.begin(), records.end(),
            [](const std::string& a, const std::string& b) { return PathOf(a) < PathOf(b); });
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(Record("31.12.1999", "23:59:59", "0000000000", tree + "/empty"), records[0]);
  EXPECT_EQ(Record("01.03.1998", "09:05:03", "0000000005", tree + "/report.txt"), records[1]);
  // A run without trouble asks nothing and leaves the dialog's result at 0.
  EXPECT_TRUE(ops.prompts.empty());
  EXPECT_EQ(0, ops.close_result);
}

TEST(BuildCatalog, LocalTimeTakesTheOffsetInForceNow) {
  // Central European time: +1 in winter, +2 in summer. Both files are shifted
  // by today's offset, whatever their own date's offset was.
  UseTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
  // Works out the offset in force at this moment, as the expected hours depend on the season in
  // which the test runs. tm_gmtoff is in seconds east of UTC, so 3600 gives 1 and 7200 gives 2.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int shift_hours = static_cast<int>(local.tm_gmtoff / 3600);
  // Any other value would mean that the zone text was not taken up, and the hours expected below
  // would be meaningless.
  ASSERT_TRUE(shift_hours == 1 || shift_hours == 2);

  ScopedTempDir dir;
  WriteFile(dir.Join("tree/winter"), "");
  SetMtime(dir.Join("tree/winter"), 883656000);  // 01.01.1998 12:00:00 UTC
  WriteFile(dir.Join("tree/summer"), "");
  SetMtime(dir.Join("tree/summer"), 899294400);  // 01.07.1998 12:00:00 UTC
  WriteFile(dir.Join("tree/midnight"), "");
  SetMtime(dir.Join("tree/midnight"), 915148800 - 3600);  // 31.12.1998 23:00:00 UTC
  ScriptedOperator ops;
  std::string catalog = dir.Join("c");
  std::string pattern = dir.Join("tree/*");
  ASSERT_EQ(3u, BuildCatalog(ops, catalog.c_str(), pattern.c_str()));
  std::map<std::string, std::string> date_time;
  // The first 19 characters are the date, a tab and the time: 10 + 1 + 8.
  for (const std::string& r : Records(catalog)) date_time[PathOf(r)] = r.substr(0, 19);
  // Noon UTC becomes 13 or 14 o'clock. The January and the July file must show the same hour,
  // although their own dates had different offsets.
  std::string hour = "1" + std::to_string(2 + shift_hours);
  EXPECT_EQ("01.01.1998\t" + hour + ":00:00", date_time[dir.Join("tree/winter")]);
  EXPECT_EQ("01.07.1998\t" + hour + ":00:00", date_time[dir.Join("tree/summer")]);
  EXPECT_EQ(shift_hours == 1 ? "01.01.1999\t00:00:00" : "01.01.1999\t01:00:00",
            date_time[dir.Join("tree/midnight")])
      << "the shift carries into the next day and year";
}

TEST(BuildCatalog, TimesBeyondFourDigitYearsAreClamped) {
  UseTimeZone("UTC");
  // Only a file system with 64-bit times keeps such dates; tmpfs does.
  ScopedTempDir dir;
  if (access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "skipped: /dev/shm is not writable here";
  std::string tree = "/dev/shm/velmar-catalog-" + std::to_string(getpid());
  WriteFile(tree + "/late", "");
  WriteFile(tree + "/early", "");
  WriteFile(tree + "/last", "");
  SetMtime(tree + "/late", 253402300800 + 86400 * 400);  // in the year 10001
  SetMtime(tree + "/early", -62135596800);               // 01.01.0001
  SetMtime(tree + "/last", 253402300799);                // 31.12.9999 23:59:59
  struct stat st;
  bool kept = stat((tree + "/late").c_str(), &st) == 0 && st.st_mtime > 253402300799 &&
              stat((tree + "/early").c_str(), &st) == 0 && st.st_mtime == -62135596800;
  if (!kept) {
    std::system(("rm -rf " + tree).c_str());
    GTEST_SKIP() << "no file system here keeps years beyond four digits";
  }
  ScriptedOperator ops;
  std::string catalog = dir.Join("c");
  std::string pattern = tree + "/*";
  unsigned count = BuildCatalog(ops, catalog.c_str(), pattern.c_str());
  std::map<std::string, std::string> date_time;
  for (const std::string& r : Records(catalog)) date_time[PathOf(r)] = r.substr(0, 19);
  std::system(("rm -rf " + tree).c_str());
  EXPECT_EQ(3u, count);
  EXPECT_EQ("31.12.9999\t23:59:59", date_time[tree + "/late"]);
  EXPECT_EQ("31.12.9999\t23:59:59", date_time[tree + "/last"]);
  EXPECT_EQ("01.01.1000\t00:00:00", date_time[tree + "/early"]);
}

// The size field has ten digits, so 9999999999 is the largest value it can show. A file one byte
// larger is recorded with that same text instead of spilling into the path field.
TEST(BuildCatalog, SizesOfTenDigitsAtMost) {
  ScopedTempDir dir;
  struct Case {
    const char* name;
    off_t size;
    const char* text;
  } cases[] = {
      {"zero", 0, "0000000000"},
      {"four-gib-less-one", 4294967295LL, "4294967295"},
      {"four-gib", 4294967296LL, "4294967296"},
      {"ten-digits", 9999999999LL, "9999999999"},
      {"eleven-digits", 10000000000LL, "9999999999"},
  };
  for (const Case& c : cases) {
    std::string path = dir.Join("tree/") + c.name;
    WriteFile(path, "");
    ASSERT_EQ(0, truncate(path.c_str(), c.size)) << c.name;  // sparse: takes no room
  }
  ScriptedOperator ops;
  std::string catalog = dir.Join("c");
  std::string pattern = dir.Join("tree/*");
  ASSERT_EQ(5u, BuildCatalog(ops, catalog.c_str(), pattern.c_str()));
  std::map<std::string, std::string> sizes;
  for (const std::string& r : Records(catalog))
    sizes[PathOf(r)] = r.substr(kSizeOffset, kSizeLength);
  for (const Case& c : cases) EXPECT_EQ(c.text, sizes[dir.Join("tree/") + c.name]) << c.name;
}

// A full path holds at most 259 characters (260 bytes with its end), in a
// catalog as in a copy: a longer one is left out, and all of them are
// counted in one message.
TEST(BuildCatalog, PathsUpTo259CharactersOthersLeftOutWithOneMessage) {
  UseEnglish = true;
  ScopedTempDir dir;
  std::string tree = dir.Join("t");
  const struct {
    std::size_t length;
    char letter;
    bool recorded;
  } cases[] = {{258, 'a', true}, {259, 'b', true}, {260, 'c', false}, {261, 'd', false}};
  std::set<std::string> left_out;
  for (const auto& c : cases) {
    std::string path = tree + "/" + std::string(c.length - tree.size() - 1, c.letter);
    WriteFile(path, "x");
    if (!c.recorded) left_out.insert(path);
  }
  ScriptedOperator ops;
  std::string catalog = dir.Join("c");
  std::string pattern = tree + "/*";
  EXPECT_EQ(2u, BuildCatalog(ops, catalog.c_str(), pattern.c_str()));
  std::map<std::string, std::string> by_path;
  for (const std::string& r : Records(catalog)) by_path[PathOf(r)] = r;
  std::set<std::string> events;
  for (const EventRecord& event : ops.events) {
    EXPECT_EQ(RunAction::kLeaveOut, event.action);
    EXPECT_EQ("a path of more than 259 characters", event.reason);
    events.insert(event.path);
  }
  EXPECT_EQ(left_out, events);
  for (const auto& c : cases) {
    std::string path = tree + "/" + std::string(c.length - tree.size() - 1, c.letter);
    SCOPED_TRACE(std::to_string(c.length) + " characters");
    ASSERT_EQ(c.recorded, by_path.count(path) == 1);
    if (!c.recorded) continue;
    EXPECT_EQ(path + std::string(260 - c.length, '#') + "\r\n", by_path[path].substr(kPathOffset));
  }
  ASSERT_EQ(1u, ops.prompts.size());
  const std::string& text = ops.prompts[0].text;
  const std::string first = text.substr(text.rfind(' ') + 1);
  EXPECT_EQ(1u, left_out.count(first)) << first;
  EXPECT_EQ(
      "2 file(s) with more than 259 characters in the path were left out of the list!\n"
      "The first: " +
          first,
      text);
  EXPECT_EQ("ErrorMessage", ops.prompts[0].caption);
  EXPECT_FALSE(ops.prompts[0].ok_cancel);
  EXPECT_EQ(0, ops.close_result) << "the catalog itself is fine";

  UseEnglish = false;
  ScriptedOperator german;
  BuildCatalog(german, catalog.c_str(), pattern.c_str());
  ASSERT_EQ(1u, german.prompts.size());
  EXPECT_EQ(
      "2 Datei(en) mit mehr als 259 Zeichen im Pfad wurden nicht in die Liste "
      "aufgenommen!\nDie erste: " +
          first,
      german.prompts[0].text);
  EXPECT_EQ("FehlerMeldung", german.prompts[0].caption);
}

TEST(BuildCatalog, DepthFirstOwnFilesBeforeSubdirectories) {
  ScopedTempDir dir;
  std::string tree = dir.Join("tree");
  std::set<std::string> expected;
  // Creates a file and notes it as expected in one step. Files made with WriteFile directly, such
  // as those in dot-directories, are the ones that must not appear.
  auto file = [&](const std::string& relative) {
    WriteFile(tree + "/" + relative, relative);
    expected.insert(tree + "/" + relative);
  };
  for (const char* f : {"top1", "top2", ".dotfile", "top3"}) file(f);
  for (const char* f : {"one/a", "one/b", "one/deep/c", "one/deep/deeper/d", "one/e"}) file(f);
  for (const char* f : {"two/f", "two/g", "two/inner/h", "three/i"}) file(f);
  WriteFile(tree + "/.hidden/never", "x");  // a dot-directory is not entered
  WriteFile(tree + "/two/.git/config", "x");
  WriteFile(tree + "/empty/.keep", "");
  // Creating a file and removing it again leaves an empty directory, which adds no record but
  // still counts as a progress step.
  unlink((tree + "/empty/.keep").c_str());

  ScriptedOperator ops;
  ops.ResetProgress();
  std::string catalog = dir.Join("c");
  std::string pattern = tree + "/*";
  unsigned count = BuildCatalog(ops, catalog.c_str(), pattern.c_str());
  std::vector<std::string> paths = Paths(Records(catalog));
  // The set comparison below would hide a file recorded twice; the count brings it to light.
  EXPECT_EQ(expected.size(), count);
  EXPECT_EQ(expected, std::set<std::string>(paths.begin(), paths.end()));

  // The start directory's own files come first.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(tree, DirectoryOf(paths[i])) << paths[i];
  // Every directory's subtree is one unbroken run, its own files at its head.
  for (const char* sub : {"one", "one/deep", "one/deep/deeper", "two", "two/inner", "three"}) {
    // The closing separator limits the match to what lies below this directory, so a sibling whose
    // name merely begins the same way would not count.
    std::string prefix = tree + "/" + sub + "/";
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (paths[i].rfind(prefix, 0) == 0) at.push_back(i);
    }
    // front() and back() below are undefined on an empty vector, so the test must stop here if
    // nothing was found.
    ASSERT_FALSE(at.empty()) << sub;
    // The positions rise without repeats, so they are unbroken exactly when last minus first is
    // the number of files less one. The five files below "one" at positions 4 to 8 give 8 - 4 = 4.
    EXPECT_EQ(at.size() - 1, at.back() - at.front()) << sub << " is split";
    bool below_seen = false;
    for (std::size_t i : at) {
      bool own = DirectoryOf(paths[i]) + "/" == prefix;
      EXPECT_FALSE(own && below_seen) << paths[i] << " comes after a file from below";
      // Once a file from a deeper directory has been seen, this stays true, so one/e after
      // one/deep/c would fail. It is updated after the check, so that the check looks only at the
      // files before the current one.
      below_seen = below_seen || !own;
    }
  }
  // One progress step a directory visited: tree, one, deep, deeper, two,
  // inner, three, empty; none for the dot-directories.
  EXPECT_EQ(8u, ops.progress.size());
  EXPECT_TRUE(ops.prompts.empty());
}

TEST(BuildCatalog, SubdirectoriesOffRecordsTheStartDirectoryOnly) {
  ScopedTempDir dir;
  WriteFile(dir.Join("tree/a"), "");
  WriteFile(dir.Join("tree/b"), "");
  WriteFile(dir.Join("tree/sub/c"), "");
  ScriptedOperator ops;
  ops.ResetProgress();
  // With the box off, "sub" is neither listed nor counted as a progress step, and its file "c"
  // must be missing from the catalog.
  ops.checked[kSubdirectoriesBox] = false;
  std::string catalog = dir.Join("c");
  std::string pattern = dir.Join("tree/*");
  EXPECT_EQ(2u, BuildCatalog(ops, catalog.c_str(), pattern.c_str()));
  std::vector<std::string> paths = Paths(Records(catalog));
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ((std::vector<std::string>{dir.Join("tree/a"), dir.Join("tree/b")}), paths);
  EXPECT_EQ((std::vector<int>{0}), ops.progress) << "no subdirectory is visited";
}

TEST(BuildCatalog, LinksFifosAndSocketsDoNotLeadAstray) {
  ScopedTempDir dir;
  std::string tree = dir.Join("tree");
  WriteFile(tree + "/real", "abc");
  WriteFile(dir.Join("outside/secret"), "s");
  WriteFile(dir.Join("target"), "123456");
  SetMtime(dir.Join("target"), 1000000000);
  // Points at the directory that holds the tree, so a scan that followed it would come back to the
  // tree again and again.
  ASSERT_EQ(0, symlink("..", (tree + "/loop").c_str()));
  // If this link were entered, "secret" would turn up in the catalog although it lies outside the
  // tree.
  ASSERT_EQ(0, symlink(dir.Join("outside").c_str(), (tree + "/away").c_str()));
  ASSERT_EQ(0, symlink(dir.Join("target").c_str(), (tree + "/file-link").c_str()));
  ASSERT_EQ(0, symlink("nothing", (tree + "/dangling").c_str()));
  // Only the type of this entry may be looked at: opening a pipe for reading normally blocks until
  // someone writes to it.
  ASSERT_EQ(0, mkfifo((tree + "/fifo").c_str(), 0600));
  UseTimeZone("UTC");
  ScriptedOperator ops;
  std::string catalog = dir.Join("c");
  std::string pattern = tree + "/*";
  EXPECT_EQ(2u, BuildCatalog(ops, catalog.c_str(), pattern.c_str()));
  std::map<std::string, std::string> by_path;
  for (const std::string& r : Records(catalog)) by_path[PathOf(r)] = r;
  ASSERT_EQ(2u, by_path.size());
  // Second 1000000000 is 09.09.2001 01:46:40 UTC and the target holds six bytes. The link's own
  // time and size would give a different record.
  EXPECT_EQ(Record("09.09.2001", "01:46:40", "0000000006", tree + "/file-link"),
            by_path[tree + "/file-link"])
      << "a link to a file is recorded with its target's time and size";
  EXPECT_EQ(1u, by_path.count(tree + "/real"));
  EXPECT_EQ(1u, ops.progress.size()) << "no linked directory is entered";
}

TEST(BuildCatalog, StartDirectoryWithTrailingSeparator) {
  ScopedTempDir dir;
  WriteFile(dir.Join("tree/a"), "");
  WriteFile(dir.Join("tree/sub/b"), "");
  ScriptedOperator ops;
  std::string catalog = dir.Join("c");
  // The directory part of the pattern is "tree/" with its separator, and it is carried into the
  // paths unchanged, hence the double separator in the expected results.
  std::string pattern = dir.Join("tree//*");
  EXPECT_EQ(2u, BuildCatalog(ops, catalog.c_str(), pattern.c_str()));
  std::vector<std::string> paths = Paths(Records(catalog));
  // Needs no sorting: there is one file in each directory, and a directory's own files come before
  // those below it.
  EXPECT_EQ((std::vector<std::string>{dir.Join("tree//a"), dir.Join("tree//sub/b")}), paths);
}

TEST(BuildCatalog, FileNamePatternAppliesToFilesOnly) {
  ScopedTempDir dir;
  WriteFile(dir.Join("tree/notes.txt"), "");
  WriteFile(dir.Join("tree/README"), "");
  WriteFile(dir.Join("tree/plain/inner.txt"), "");
  WriteFile(dir.Join("tree/plain/other"), "");
  ScriptedOperator ops;
  std::string catalog = dir.Join("c");
  // Here "*.*" demands a dot in the name, so README and "other" are left out. The directory
  // "plain" has no dot either but is still entered, and its inner.txt is recorded.
  std::string pattern = dir.Join("tree/*.*");
  EXPECT_EQ(2u, BuildCatalog(ops, catalog.c_str(), pattern.c_str()));
  std::vector<std::string> paths = Paths(Records(catalog));
  EXPECT_EQ(
      (std::vector<std::string>{dir.Join("tree/notes.txt"), dir.Join("tree/plain/inner.txt")}),
      paths);
}

TEST(BuildCatalog, ReplacesAnEarlierCatalogAndKeepsItPrivate) {
  ScopedTempDir dir;
  WriteFile(dir.Join("tree/a"), "");
  std::string catalog = dir.Join("liste1.txt");
  // Ten records' worth of old content: if the file were only overwritten from the start, nine of
  // them would remain after the single new one.
  WriteFile(catalog, std::string(10 * kCatalogRecordSize, 'x'));
  // The mode given when a file is created has no effect on one that exists already, so starting
  // from 0644 shows that the mode is changed explicitly.
  chmod(catalog.c_str(), 0644);
  ScriptedOperator ops;
  std::string pattern = dir.Join("tree/*");
  EXPECT_EQ(1u, BuildCatalog(ops, catalog.c_str(), pattern.c_str()));
  EXPECT_EQ(kCatalogRecordSize, ReadFile(catalog).size());
  struct stat st;
  ASSERT_EQ(0, stat(catalog.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
}

TEST(BuildCatalog, CatalogThatCannotBeCreated) {
  ScopedTempDir dir;
  WriteFile(dir.Join("tree/a"), "");
  WriteFile(dir.Join("victim"), "keep me");
  // A link stands where the catalog should go. It must be refused like a missing directory, and
  // the file it points to must keep its content.
  ASSERT_EQ(0, symlink(dir.Join("victim").c_str(), dir.Join("liste1.txt").c_str()));
  struct Case {
    std::string catalog;
    bool english;
    std::string text;
  } cases[] = {
      {dir.Join("missing/liste1.txt"), true,
       "Cannot create/open file " + dir.Join("missing/liste1.txt") + " , please proof path...!"},
      {dir.Join("liste1.txt"), true,
       "Cannot create/open file " + dir.Join("liste1.txt") + " , please proof path...!"},
      {dir.Join("missing/liste2.txt"), false,
       "Es konnte keine Datei " + dir.Join("missing/liste2.txt") +
           " erzeugt/geöffnet werden, bitte Pfad... prüfen!"},
  };
  std::string pattern = dir.Join("tree/*");
  for (const Case& c : cases) {
    UseEnglish = c.english;
    ScriptedOperator ops;
    EXPECT_EQ(0u, BuildCatalog(ops, c.catalog.c_str(), pattern.c_str()));
    ASSERT_EQ(1u, ops.prompts.size());
    EXPECT_EQ(c.text, ops.prompts[0].text);
    EXPECT_EQ(c.english ? "ErrorMessage" : "FehlerMeldung", ops.prompts[0].caption);
    EXPECT_FALSE(ops.prompts[0].ok_cancel);
    // A failure of this kind ends the run: one message, then the dialog closes with the OK answer,
    // before any directory is looked at.
    EXPECT_EQ(kAnswerOk, ops.close_result);
    EXPECT_TRUE(ops.progress.empty()) << "no listing is made";
  }
  EXPECT_EQ("keep me", ReadFile(dir.Join("victim")));
}

TEST(BuildCatalog, StartDirectoryThatCannotBeListed) {
  UseEnglish = false;
  ScopedTempDir dir;
  WriteFile(dir.Join("file"), "");
  // Three ways to fail: a directory that does not exist, a plain file in place of a directory, and
  // a text of 300 characters. They lead to the same message, which is the same in both languages,
  // while the caption follows the language.
  for (const std::string& start : {dir.Join("missing"), dir.Join("file"), std::string(300, 'x')}) {
    ScriptedOperator ops;
    std::string catalog = dir.Join("c");
    std::string pattern = start + "/*";
    EXPECT_EQ(0u, BuildCatalog(ops, catalog.c_str(), pattern.c_str()));
    ASSERT_EQ(1u, ops.prompts.size());
    EXPECT_EQ("FindFirstFile: INVALID_HANDLE_VALUE", ops.prompts[0].text);
    EXPECT_EQ("FehlerMeldung", ops.prompts[0].caption);
    EXPECT_EQ(kAnswerOk, ops.close_result);
    // The catalog is created before the start directory is listed, so the file is there although
    // it holds no records.
    EXPECT_TRUE(Exists(catalog));
    EXPECT_EQ("", ReadFile(catalog)) << "an empty catalog";
  }
}

TEST(BuildCatalog, TooDeepDirectoryFailsAloneAndTheScanGoesOn) {
  UseEnglish = true;
  ScopedTempDir dir;
  std::string tree = dir.Join("t");
  // t/<100>/<100> still lists; one level more is over 255 characters.
  std::string level1 = tree + "/" + std::string(100, 'a');
  std::string level2 = level1 + "/" + std::string(100, 'b');
  std::string level3 = level2 + "/" + std::string(100, 'c');
  // Both checks depend on the length of the temporary directory. The two levels add 202 characters
  // to the tree, so the tree may have at most 53 for the second level to be listed.
  ASSERT_LE(level2.size(), 255u);
  ASSERT_GT(level3.size(), 255u);
  WriteFile(tree + "/top", "");
  WriteFile(level2 + "/x", "");
  // This path is also longer than 260 characters, yet no message about long paths may appear,
  // because its directory is not listed at all.
  WriteFile(level3 + "/lost", "");
  WriteFile(tree + "/zz/after1", "");
  // A sibling of the deep branch with files of its own, to show that the scan still reaches the
  // rest of the tree.
  WriteFile(tree + "/zz/after2", "");
  ScriptedOperator ops;
  std::string catalog = dir.Join("c");
  std::string pattern = tree + "/*";
  CatalogGaps gaps;
  unsigned count = BuildCatalog(ops, catalog.c_str(), pattern.c_str(), &gaps);
  std::vector<std::string> paths = Paths(Records(catalog));
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ((std::vector<std::string>{level2 + "/x", tree + "/top", tree + "/zz/after1",
                                      tree + "/zz/after2"}),
            paths);
  EXPECT_EQ(4u, count);
  // Only the start directory's failure closes the dialog: this one is
  // reported, named in the gaps, and the run goes on without its subtree.
  EXPECT_TRUE(ops.prompts.empty());
  EXPECT_EQ(0, ops.close_result);
  EXPECT_EQ(std::vector<std::string>{level3}, gaps.directories);
  ASSERT_EQ(1u, ops.events.size());
  EXPECT_EQ(RunAction::kFail, ops.events[0].action);
  EXPECT_EQ(level3, ops.events[0].path);
  EXPECT_EQ("directory text longer than 255 characters", ops.events[0].reason);
}

TEST(BuildCatalog, AStopEndsTheScanAtOnce) {
  ScopedTempDir dir;
  std::string tree = dir.Join("t");
  for (const char* name : {"top", "a/1", "a/deeper/2", "b/3", "c/4"})
    WriteFile(tree + "/" + name, "");
  ScriptedOperator ops;
  ops.stop_after_prompts = 0;
  std::string catalog = dir.Join("c");
  unsigned count = BuildCatalog(ops, catalog.c_str(), (tree + "/*").c_str());
  // A stop asked before the scan leaves even the start directory's files out.
  EXPECT_EQ(0u, count);
  EXPECT_TRUE(Records(catalog).empty());
  EXPECT_TRUE(ops.prompts.empty());
}

// A stop that comes while a directory of many entries is matched against
// many patterns ends the scan at the next entry, not at the directory's end.
TEST(BuildCatalog, AStopEndsTheScanBetweenEntries) {
  class StopAtFirstLeftOut : public ScriptedOperator {
   public:
    void Told(const RunEvent& event) override {
      ScriptedOperator::Told(event);
      if (event.action == RunAction::kLeaveOut) stop_ = true;
    }
    bool StopRequested() override { return stop_; }

   private:
    bool stop_ = false;
  };
  ScopedTempDir dir;
  std::string tree = dir.Join("t");
  for (int i = 0; i < 2000; ++i) WriteFile(tree + "/f" + std::to_string(i) + ".tmp", "");
  Exclusions exclusions;
  for (int i = 0; i < 100; ++i) exclusions.AddPattern("*a*b*c" + std::to_string(i), "--exclude");
  exclusions.AddPattern("*.tmp", "--exclude");
  StopAtFirstLeftOut ops;
  std::string catalog = dir.Join("c");
  EXPECT_EQ(0u, BuildCatalog(ops, catalog.c_str(), (tree + "/*").c_str(), nullptr, &exclusions));
  ASSERT_EQ(1u, ops.events.size());
  EXPECT_EQ(RunAction::kLeaveOut, ops.events[0].action);
  EXPECT_TRUE(ops.prompts.empty());
}

TEST(BuildCatalog, WriteFailureIsNoticed) {
  UseEnglish = true;
  ScopedTempDir dir;
  for (int i = 0; i < 10; ++i) WriteFile(dir.Join("tree/f" + std::to_string(i)), "");
  // The file-size limit stands in for a full disk; the write fails with EFBIG.
  signal(SIGXFSZ, SIG_IGN);
  // Room for three records where ten are due. Only the soft limit is lowered; the hard one stays
  // unlimited, so the process can raise the soft one again without special rights.
  rlimit limit{3 * kCatalogRecordSize, RLIM_INFINITY};
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
  ScriptedOperator ops;
  std::string catalog = dir.Join("liste1.txt");
  std::string pattern = dir.Join("tree/*");
  // The count is 0 even though the first records would fit, so a caller cannot take a cut-off
  // catalog for a complete one.
  EXPECT_EQ(0u, BuildCatalog(ops, catalog.c_str(), pattern.c_str()));
  ASSERT_EQ(1u, ops.prompts.size());
  EXPECT_EQ("Cannot write file " + catalog +
                " completely, please proof disk space...!\n(write: File too large)",
            ops.prompts[0].text);
  EXPECT_EQ("ErrorMessage", ops.prompts[0].caption);
  EXPECT_EQ(kAnswerOk, ops.close_result);

  UseEnglish = false;
  // The limit is still in force, so the second run fails in the same way and only the wording
  // changes.
  ScriptedOperator german;
  EXPECT_EQ(0u, BuildCatalog(german, catalog.c_str(), pattern.c_str()));
  ASSERT_EQ(1u, german.prompts.size());
  EXPECT_EQ("Die Datei " + catalog +
                " konnte nicht vollständig geschrieben werden, bitte Speicherplatz... prüfen!\n"
                "(write: File too large)",
            german.prompts[0].text);
  // The limit holds for the whole process, so it is lifted again before other tests write their
  // files.
  limit.rlim_cur = RLIM_INFINITY;
  setrlimit(RLIMIT_FSIZE, &limit);
}

TEST(BuildCatalog, ManyRecordsGoThroughTheBufferIntact) {
  UseTimeZone("UTC");
  ScopedTempDir dir;
  const int kFiles = 5000;  // more than one buffer's worth
  for (int i = 0; i < kFiles; ++i) {
    // Directory, size and time follow from the number in the name, so a record can be checked from
    // its path alone. File 20 lies in d6, has 7 bytes and is dated 20 hours after 09.09.2001
    // 01:46:40, which makes 21:46:40.
    std::string path = dir.Join("tree/d" + std::to_string(i % 7) + "/file" + std::to_string(i));
    WriteFile(path, std::string(static_cast<std::size_t>(i % 13), 'x'));
    SetMtime(path, 1000000000 + i * 3600);
  }
  ScriptedOperator ops;
  std::string catalog = dir.Join("c");
  std::string pattern = dir.Join("tree/*");
  EXPECT_EQ(static_cast<unsigned>(kFiles), BuildCatalog(ops, catalog.c_str(), pattern.c_str()));
  std::vector<std::string> records = Records(catalog);
  ASSERT_EQ(static_cast<std::size_t>(kFiles), records.size());
  for (const std::string& r : records) {
    std::string path = PathOf(r);
    // Searches from the end, because the temporary directory's path might contain "file" as well;
    // the 4 skips the word itself. The parser has already removed the fill, so the number ends the
    // text.
    int i = std::atoi(path.substr(path.rfind("file") + 4).c_str());
    std::time_t t = 1000000000 + i * 3600;
    std::tm fields{};
    gmtime_r(&t, &fields);
    char date_time[32];
    std::strftime(date_time, sizeof date_time, "%d.%m.%Y\t%H:%M:%S", &fields);
    char size[16];
    std::snprintf(size, sizeof size, "%010d", i % 13);
    // The formatted text is 19 characters long: the date is the first 10, and the time starts at
    // 11, after the tab. ASSERT stops at the first bad record instead of reporting thousands.
    ASSERT_EQ(Record(std::string(date_time, 10), date_time + 11, size, path), r);
  }
}

// A '*' at the end takes whatever is left, even nothing. Otherwise the character after it is
// searched for exactly, and matching goes on from its first occurrence with no second try. For
// "a*c" and "abcbc" the 'c' at index 2 is taken, the pattern is used up while "bc" remains, and
// the result is 0. Outside that search, ASCII letters match in either case.
TEST(MatchWildcard, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    int match;
  } cases[] = {
      {"*", "anything.txt", 1},
      {"*", "", 1},
      {"*", ".dotfile", 1},
      {"*.*", "notes.txt", 1},
      {"*.*", "README", 0},
      {"*.*", "a.b.c", 1},
      {"*.*", ".profile", 1},
      {"*.txt", "notes.txt", 1},
      {"*.txt", "notes.TXT", 1},  // after the follower, case is folded
      {"*.TXT", "notes.txt", 1},
      {"*T", "report.txt", 0},  // the follower itself is looked for exactly
      {"*t", "reporT", 0},
      {"*t", "reporT.t", 1},
      {"*.txt", "a.b.txt", 0},  // no backtracking: only the first '.' is tried
      {"a*c", "abc", 1},
      {"a*c", "abcbc", 0},  // the first "c" is the one taken
      {"a*c", "abcb", 0},
      {"abc", "ABC", 1},
      {"abc", "abcd", 0},
      {"abcd", "abc", 0},
      {"", "", 1},
      {"", "a", 0},
      {"a?c", "abc", 1},
      {"a?c", "ac", 0},
      {"?", "", 0},  // a '?' needs a character
      {"ab?", "ab", 0},
      {"*?", "abc", 0},  // the follower '?' is looked for literally
      {"*?", "ab?", 1},
      {"\xc4*", "\xe4x", 0},  // bytes above 127 are not folded
      {"\xc4*", "\xc4x", 1},
      {"[", "[", 1},
      {"a*", "a", 1},
      {"*a", "bbb", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.match, MatchWildcard(c.pattern, c.name)) << c.pattern << " / " << c.name;
  }
}
