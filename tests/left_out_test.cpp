// Entries a scan leaves out: the listing marks them by kind, the catalog
// names each once through the operator, and the console prints the lines.

#include "engine/left_out.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/left_out_lines.h"
#include "engine/catalog.h"
#include "platform/listing.h"
#include "tests/support/scripted_operator.h"
#include "tests/support/temp_dir.h"

namespace {

// Follows entries that a scan leaves out from the directory listing, through the catalog's events,
// to the lines on the console. MakeEveryKind builds a tree with the kinds a test can create and
// returns the names expected to be left out; the listing and catalog tests compare what they see
// with that map. The later tests need no tree for the texts and lines: they feed kinds in
// directly. UseEnglish is a global that picks the language, so a test that compares texts sets it
// first.
void MakeSocket(const std::string& path) {
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must be shorter than the field, so that one of the zero bytes the address starts with
  // remains as its end.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));
  // Closing the socket leaves its name in the directory, and that entry is what the tests need.
  close(sock);
}

// A device node needs root; without it the tree has none and says so once.
bool MakeDevice(const std::string& path) {
  if (mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) return true;
  std::printf("no device node (mknod needs root): its case is not tried\n");
  return false;
}

// One of each kind of entry a listing leaves out, beside a file and a
// directory; the names of those left out and their kinds.
std::map<std::string, platform::LeftOut> MakeEveryKind(const ScopedTempDir& dir,
                                                       const std::string& tree) {
  WriteFile(tree + "/file", "f");
  WriteFile(tree + "/sub/inner", "i");
  WriteFile(dir.Join("target"), "t");
  // Links are classed by where they lead: fifo-link counts as a FIFO, and loop, which points to
  // itself, counts as dangling. The file-link made below is missing here because a link to a
  // regular file is listed like a file.
  std::map<std::string, platform::LeftOut> left_out = {
      {"dir-link", platform::LeftOut::kLinkToDirectory},
      {"dangling", platform::LeftOut::kDanglingLink},
      {"loop", platform::LeftOut::kDanglingLink},
      {"fifo", platform::LeftOut::kFifo},
      {"fifo-link", platform::LeftOut::kFifo},
      {"socket", platform::LeftOut::kSocket},
  };
  // EXPECT rather than ASSERT, since ASSERT can only be used in a function that returns nothing.
  // Relative targets resolve from the directory the link is in.
  EXPECT_EQ(0, symlink("sub", (tree + "/dir-link").c_str()));
  EXPECT_EQ(0, symlink("missing", (tree + "/dangling").c_str()));
  EXPECT_EQ(0, symlink("loop", (tree + "/loop").c_str()));
  // The target is kept outside the tree, where it does not become one more entry to expect.
  EXPECT_EQ(0, symlink(dir.Join("target").c_str(), (tree + "/file-link").c_str()));
  EXPECT_EQ(0, mkfifo((tree + "/fifo").c_str(), 0600));
  EXPECT_EQ(0, symlink("fifo", (tree + "/fifo-link").c_str()));
  MakeSocket(tree + "/socket");
  // Expected only if the node could be made, so the comparisons hold without root as well.
  if (MakeDevice(tree + "/null")) left_out["null"] = platform::LeftOut::kDevice;
  return left_out;
}

std::string ReadAll(std::FILE* file) {
  // The position is at the end after writing, and a stream must be repositioned between writing
  // and reading.
  std::rewind(file);
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

}  // namespace

TEST(DirectoryListing, LeftOutEntriesComeMarkedByKindOnlyWhenAsked) {
  ScopedTempDir dir;
  std::string tree = dir.Join("tree");
  std::map<std::string, platform::LeftOut> expected = MakeEveryKind(dir, tree);
  expected["file"] = platform::LeftOut::kNone;
  expected["file-link"] = platform::LeftOut::kNone;
  expected["sub"] = platform::LeftOut::kNone;

  std::map<std::string, platform::LeftOut> seen;
  platform::DirectoryListing listing;
  ASSERT_TRUE(listing.Start(tree, platform::LeftOutEntries::kShow));
  platform::DirectoryEntry entry;
  while (listing.Next(&entry)) {
    // The insertion fails for a name already seen, so an entry delivered twice is caught here;
    // comparing the maps alone would miss it.
    EXPECT_TRUE(seen.emplace(std::string(entry.name), entry.left_out).second) << entry.name;
    if (entry.left_out != platform::LeftOut::kNone) {
      // Holds for dir-link too: a caller that descends by is_directory must not follow it.
      EXPECT_FALSE(entry.is_directory) << entry.name;
    }
  }
  EXPECT_EQ(expected, seen);

  std::set<std::string> hidden;
  // The same object is started again, now without asking for the entries left out. The link to a
  // file must still come, as it is not one of them.
  ASSERT_TRUE(listing.Start(tree));
  while (listing.Next(&entry)) hidden.insert(std::string(entry.name));
  EXPECT_EQ((std::set<std::string>{"file", "file-link", "sub"}), hidden);
}

TEST(DirectoryListing, AnEntryThatCannotBeExaminedIsNamedWithTheSystemsWords) {
  // Root is needed to change the user, and root itself would not be stopped by the missing search
  // permission.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to list a directory as another user";
  ScopedTempDir dir;
  std::string tree = dir.Join("tree");
  WriteFile(tree + "/file", "f");
  // Readable but not searchable for user 65534: the names list, nothing stats.
  ASSERT_EQ(0, chmod(tree.c_str(), 0744));
  // The child must be able to pass through the directory above to reach the tree at all.
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A failed check inside the child would not reach the parent's test, so each step reports
    // through its own exit status: 2 for the user change, 3 for the start, 4 for no entry, 5 for a
    // wrong one. Leaving by _exit also keeps the child from removing the directory the parent
    // still uses.
    if (setuid(65534) != 0) _exit(2);
    platform::DirectoryListing listing;
    if (!listing.Start(tree, platform::LeftOutEntries::kShow)) _exit(3);
    platform::DirectoryEntry entry;
    if (!listing.Next(&entry)) _exit(4);
    bool right = entry.name == "file" && entry.left_out == platform::LeftOut::kUnexamined &&
                 entry.reason == "Permission denied";
    _exit(right ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(BuildCatalog, NamesEveryEntryItLeavesOutOnceByKind) {
  UseEnglish = true;
  ScopedTempDir dir;
  std::string tree = dir.Join("tree");
  std::map<std::string, platform::LeftOut> kinds = MakeEveryKind(dir, tree);
  // One level down too, where each directory is listed twice.
  WriteFile(tree + "/sub/.git/config", "c");
  // Leads back to the tree, so a scan that followed it would go round in circles.
  ASSERT_EQ(0, symlink("..", (tree + "/sub/up").c_str()));
  ASSERT_EQ(0, mkdir((tree + "/empty").c_str(), 0755));
  ASSERT_EQ(0, mkdir((tree + "/empty/deeper").c_str(), 0755));
  WriteFile(tree + "/links-only/x", "x");
  // The file was written only to bring the directory into being. What remains in it is a dangling
  // link, so both the link and its directory are expected as left out.
  ASSERT_EQ(0, unlink((tree + "/links-only/x").c_str()));
  ASSERT_EQ(0, symlink("missing", (tree + "/links-only/gone").c_str()));
  // The dot matters for directories only: this file is recorded, while .git is left out as a whole
  // and its config gets no event of its own.
  WriteFile(tree + "/.hidden-file", "h");
  // Tree, slash and name come to 261 characters together, two above the limit of 259, whatever the
  // length of the temporary directory's path.
  std::string long_name(261 - tree.size() - 1, 'n');
  WriteFile(tree + "/" + long_name, "l");

  ScriptedOperator ops;
  // Written beside the tree, so the catalog does not turn up in its own scan.
  std::string catalog = dir.Join("c");
  std::string pattern = tree + "/*";
  EXPECT_EQ(4u, BuildCatalog(ops, catalog.c_str(), pattern.c_str()))
      << "file, file-link, .hidden-file and sub/inner, as before";

  // A multiset, so an entry named twice by the two listings of a directory makes the comparison
  // fail.
  std::multiset<std::string> expected = {
      tree + "/" + long_name + "|a path of more than 259 characters",
      tree + "/sub/.git|a directory whose name begins with a dot",
      tree + "/sub/up|a link to a directory",
      tree + "/empty|a directory without files to record",
      tree + "/empty/deeper|a directory without files to record",
      tree + "/links-only|a directory without files to record",
      tree + "/links-only/gone|a dangling link",
  };
  // Indexed by the numeric value of platform::LeftOut, so the order must follow that enum; the
  // empty text stands at kNone.
  const char* texts[] = {"",
                         "a link to a directory",
                         "a dangling link",
                         "a special file (FIFO)",
                         "a special file (socket)",
                         "a special file (device)"};
  for (const auto& [name, kind] : kinds) {
    expected.insert(tree + "/" + name + "|" + texts[static_cast<int>(kind)]);
  }
  std::multiset<std::string> seen;
  for (const EventRecord& event : ops.events) {
    EXPECT_EQ(RunAction::kLeaveOut, event.action) << event.path;
    seen.insert(event.path + "|" + event.reason);
  }
  EXPECT_EQ(expected, seen);
  EXPECT_EQ(0, ops.close_result) << "leaving out is no failure";
  ASSERT_EQ(1u, ops.prompts.size()) << "the long path's own message stays";
}

TEST(BuildCatalog, WithoutSubdirectoriesNoDirectoryCountsAsLeftOut) {
  ScopedTempDir dir;
  std::string tree = dir.Join("tree");
  WriteFile(tree + "/.git/config", "c");
  WriteFile(tree + "/sub/inner", "i");
  ASSERT_EQ(0, symlink("missing", (tree + "/sub/dangling").c_str()));
  ScriptedOperator ops;
  // With the box off, the tree has only directories at its top: nothing is recorded, neither .git
  // nor sub is named, and the dangling link inside sub is never reached.
  ops.checked[kSubdirectoriesBox] = false;
  std::string catalog = dir.Join("c");
  std::string pattern = tree + "/*";
  EXPECT_EQ(0u, BuildCatalog(ops, catalog.c_str(), pattern.c_str()));
  // The message is built only when the check fails, which is when there is a first event to index.
  EXPECT_TRUE(ops.events.empty()) << ops.events[0].path;
}

TEST(LeftOutText, EachKindIsFoundAgainInItsReasonInBothLanguages) {
  for (bool english : {true, false}) {
    // Set before both calls, because the reason is written and recognised in the current language.
    UseEnglish = english;
    for (std::size_t i = 0; i < kLeftOutKindCount; ++i) {
      auto kind = static_cast<LeftOutKind>(i);
      LeftOutKind found = LeftOutKind::kLinkToDirectory;
      EXPECT_TRUE(LeftOutKindOf(LeftOutReason(kind), &found)) << i;
      EXPECT_EQ(kind, found);
      // The system's words added to a reason must not keep its kind from being found.
      EXPECT_TRUE(LeftOutKindOf(LeftOutReason(kind, "Permission denied"), &found)) << i;
      EXPECT_EQ(kind, found);
    }
  }
  LeftOutKind unused;
  // The system's words alone belong to no kind, so an ordinary failure is not taken for an entry
  // left out.
  EXPECT_FALSE(LeftOutKindOf("Permission denied", &unused));
  UseEnglish = true;
  EXPECT_EQ("an entry the system does not describe (Permission denied)",
            LeftOutReason(LeftOutKind::kUnexamined, "Permission denied"));
}

TEST(LeftOutLines, OneLineEachOrTheFirstOnesAndACountPerKind) {
  UseEnglish = true;
  std::vector<std::pair<std::string, LeftOutKind>> events;
  for (int i = 0; i < 22; ++i) {
    events.push_back({"/s/l" + std::to_string(i), LeftOutKind::kLinkToDirectory});
  }
  events.push_back({"/s/d", LeftOutKind::kDanglingLink});
  events.push_back({"/s/f", LeftOutKind::kFifo});

  // A cap of 0 prints every line. With 20, the first 20 lines are printed and the rest appear only
  // as counts.
  auto run = [&](std::size_t cap) {
    std::FILE* out = std::tmpfile();
    LeftOutLines lines(out, cap);
    for (const auto& [path, kind] : events) {
      std::string reason = LeftOutReason(kind);
      lines.Add(RunEvent{RunAction::kLeaveOut, path, reason, {}, {}});
    }
    // An event of another action must neither print a line nor change the tally, which stays at 22
    // + 1 + 1 = 24.
    lines.Add(RunEvent{RunAction::kCreate, "/s/created", "", {}, {}});
    lines.Finish();
    EXPECT_EQ(24u, lines.tally().total());
    EXPECT_EQ(22u, lines.tally().count(LeftOutKind::kLinkToDirectory));
    std::string text = ReadAll(out);
    // A temporary file is gone once closed, so its text is read before.
    std::fclose(out);
    return text;
  };

  std::string all;
  for (int i = 0; i < 22; ++i) {
    all += "velmar-cli: left out '/s/l" + std::to_string(i) + "': a link to a directory\n";
  }
  // Cut just before l20, which leaves the 20 lines l0 to l19.
  std::string first20 = all.substr(0, all.find("velmar-cli: left out '/s/l20'"));
  all +=
      "velmar-cli: left out '/s/d': a dangling link\n"
      "velmar-cli: left out '/s/f': a special file (FIFO)\n";
  EXPECT_EQ(all, run(0));
  // The count covers the whole kind, including lines already printed: 22, not the 2 held back. A
  // single entry gets its own wording without "each".
  EXPECT_EQ(first20 +
                "velmar-cli: 22 entries left out, each a link to a directory\n"
                "velmar-cli: 1 entry left out: a dangling link\n"
                "velmar-cli: 1 entry left out: a special file (FIFO)\n",
            run(20));

  UseEnglish = false;
  std::FILE* out = std::tmpfile();
  // One event stays below the cap, so its line comes without a count after it.
  LeftOutLines german(out, 20);
  std::string reason = LeftOutReason(LeftOutKind::kLinkToDirectory);
  german.Add(RunEvent{RunAction::kLeaveOut, "/s/l", reason, {}, {}});
  german.Finish();
  EXPECT_EQ("velmar-cli: ausgelassen '/s/l': ein Verweis auf ein Verzeichnis\n", ReadAll(out));
  std::fclose(out);

  // Held back on a terminal, the German count: number and singular agree.
  std::FILE* counted = std::tmpfile();
  // Only the line for /s/a fits; the count of 3 includes it.
  LeftOutLines capped(counted, 1);
  for (const char* path : {"/s/a", "/s/b", "/s/c"}) {
    capped.Add(RunEvent{RunAction::kLeaveOut, path, reason, {}, {}});
  }
  std::string dangling = LeftOutReason(LeftOutKind::kDanglingLink);
  capped.Add(RunEvent{RunAction::kLeaveOut, "/s/d", dangling, {}, {}});
  capped.Finish();
  EXPECT_EQ(
      "velmar-cli: ausgelassen '/s/a': ein Verweis auf ein Verzeichnis\n"
      "velmar-cli: 3 Einträge ausgelassen, jeweils ein Verweis auf ein Verzeichnis\n"
      "velmar-cli: 1 Eintrag ausgelassen: ein Verweis ohne Ziel\n",
      ReadAll(counted));
  std::fclose(counted);
  // Still in German here, as UseEnglish was switched off above.
  EXPECT_STREQ("ein Name, der länger ist, als das System zulässt",
               LeftOutText(LeftOutKind::kNameTooLong).Get());
  EXPECT_STREQ("ein Verzeichnis ohne Dateien für die Liste",
               LeftOutText(LeftOutKind::kNoFiles).Get());
}

TEST(BuildCatalog, ADirectoryThatCouldNotBeListedIsAFailureNotAnEmptyDirectory) {
  UseEnglish = true;
  ScopedTempDir dir;
  std::string tree = dir.Join("t");
  std::string level2 = tree + "/" + std::string(120, 'a') + "/" + std::string(120, 'b');
  // Each name has 120 characters, so it is the whole path that grows long, not a single name.
  ASSERT_GT(level2.size() + 1 + 120, 255u);
  WriteFile(level2 + "/" + std::string(120, 'c') + "/lost", "");
  WriteFile(tree + "/top", "");
  ScriptedOperator ops;
  std::string catalog = dir.Join("c");
  std::string pattern = tree + "/*";
  // Only top is recorded; the file lost lies below the directory that fails.
  EXPECT_EQ(1u, BuildCatalog(ops, catalog.c_str(), pattern.c_str()));
  EXPECT_TRUE(ops.prompts.empty());
  // Exactly one event: the directories on the way down must not be reported as having no files,
  // since what they hold is unknown.
  ASSERT_EQ(1u, ops.events.size());
  EXPECT_EQ(RunAction::kFail, ops.events[0].action)
      << ops.events[0].path << ": " << ops.events[0].reason;
  EXPECT_EQ(level2, ops.events[0].path);
}
