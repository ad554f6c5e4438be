// velmar-cli verify and versions as a user runs them, on trees in a
// temporary directory.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs the built velmar-cli through the shell and compares its exact output and exit status. The
// fixture lays out two equal trees, sender and recipient, and a setup file naming them Work and
// Stick; each test then alters the trees on disk and calls the program again. Both sides share one
// modification time, so a pair set to differ does so by content alone.
constexpr std::int64_t kTime = 1700000000;

class CliVerifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected texts are English, and LC_ALL and LC_MESSAGES would override LANG, so both are
    // cleared. The program inherits this environment.
    setenv("LANG", "C", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("TEMP", dir_.path().c_str(), 1);
    for (const char* side : {"sender", "recipient"}) {
      for (const char* file : {"a.txt", "sub/b.txt"}) {
        std::string path = dir_.Join(std::string(side) + "/" + file);
        WriteFile(path, std::string("content of ") + file);
        SetMtime(path, kTime);
      }
    }
    WriteFile(dir_.Join("setup.def"),
              "Work=" + dir_.Join("sender") + ";\nStick=" + dir_.Join("recipient") + ";\n");
  }

  // Runs velmar-cli with `words`; standard output in `out`, the exit status returned.
  int Cli(const std::string& words, std::string* out) {
    // Paths are quoted, but the shell splits `words` into separate arguments. Input comes from
    // /dev/null, so a prompt would meet end of file instead of hanging the test.
    std::string command = platform::ProgramDirectory() + "/velmar-cli --setup '" +
                          dir_.Join("setup.def") + "' " + words + " >'" + dir_.Join("out") +
                          "' 2>'" + dir_.Join("err") + "' </dev/null";
    int status = std::system(command.c_str());
    *out = ReadFile(dir_.Join("out"));
    // A shell that did not exit normally gives -1, which no test expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  ScopedTempDir dir_;
};

TEST_F(CliVerifyTest, EqualTreesThenAFlippedByte) {
  std::string out;
  // The contents are 16 and 20 bytes, 36 a side, so reading both sides gives 72.
  EXPECT_EQ(0, Cli("verify Work Stick", &out));
  EXPECT_EQ("Verified: 2 file pairs, 72 B read, 0 differ, 0 unreadable.\n", out);

  std::string path = dir_.Join("recipient/sub/b.txt");
  // Same length and, after SetMtime, same time as the sender's file: only reading the content can
  // tell them apart.
  WriteFile(path, "content of sub/b.tx!");
  SetMtime(path, kTime);
  EXPECT_EQ(3, Cli("verify Work Stick", &out));
  EXPECT_EQ("differs: sub/b.txt\nVerified: 2 file pairs, 72 B read, 1 differ, 0 unreadable.\n",
            out);
  EXPECT_EQ("", ReadFile(dir_.Join("err")));
}

// A name that differs is named escaped, as the per-file lines name it: a line
// feed in it cannot make a line of its own.
TEST_F(CliVerifyTest, NamesThatDifferAreEscaped) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"line\nfeed.txt", "line\\nfeed.txt"},    {"tab\there.txt", "tab\\there.txt"},
      {"back\\slash.txt", "back\\\\slash.txt"}, {"cr\rhere.txt", "cr\\rhere.txt"},
      {"bad\xff.txt", "bad\\xff.txt"},          {"sub/\x01.txt", "sub/\\x01.txt"},
  };
  // The fixture's 2 pairs and 72 bytes, plus 6 pairs of 3 bytes on each side: 72 + 36 = 108.
  std::set<std::string> expected = {"Verified: 8 file pairs, 108 B read, 6 differ, 0 unreadable."};
  for (const auto& c : cases) {
    for (const char* side : {"sender", "recipient"}) {
      std::string path = dir_.Join(std::string(side) + "/" + c.name);
      WriteFile(path, std::string(side) == "sender" ? "new" : "old");
      SetMtime(path, kTime);
    }
    expected.insert(std::string("differs: ") + c.shown);
  }
  std::string out;
  EXPECT_EQ(3, Cli("verify Work Stick", &out));
  // Sets leave the order of the lines open, while an unescaped line feed would still add a line
  // that is not expected.
  std::set<std::string> lines;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) lines.insert(line);
  EXPECT_EQ(expected, lines);
}

TEST_F(CliVerifyTest, VersionsOnThenListed) {
  std::string out;
  EXPECT_EQ(0, Cli("versions Stick", &out));
  EXPECT_EQ("Entry Stick keeps no versions (velmar-cli versions Stick on).\n", out);
  EXPECT_EQ(0, Cli("versions Stick on", &out));
  EXPECT_EQ("Replaced and removed files are kept in " + dir_.Join("recipient/.velmar-versions") +
                " (the last 10 runs).\n",
            out);
  // Made by hand in place of a real run, so the listing has a known run name and one file.
  WriteFile(dir_.Join("recipient/.velmar-versions/2026-12-26 14-03-05/sub/b.txt"), "old");
  EXPECT_EQ(0, Cli("versions Stick", &out));
  EXPECT_EQ("2026-12-26 14-03-05: 1 file(s)\n  sub/b.txt\n", out);
  // Off takes the folder away only once it keeps no run.
  EXPECT_EQ(1, Cli("versions Stick off", &out));
  EXPECT_TRUE(Exists(dir_.Join("recipient/.velmar-versions/2026-12-26 14-03-05/sub/b.txt")));
  // With its only run gone the folder keeps nothing, so the same command now succeeds.
  std::filesystem::remove_all(dir_.Join("recipient/.velmar-versions/2026-12-26 14-03-05"));
  EXPECT_EQ(0, Cli("versions Stick off", &out));
  EXPECT_EQ("The folder " + dir_.Join("recipient/.velmar-versions") +
                " is removed: replaced and removed files are no longer kept.\n",
            out);
  EXPECT_FALSE(Exists(dir_.Join("recipient/.velmar-versions")));
  EXPECT_EQ(0, Cli("versions Stick", &out));
  EXPECT_EQ("Entry Stick keeps no versions (velmar-cli versions Stick on).\n", out);
  EXPECT_EQ(2, Cli("versions Stick sideways", &out));
}

TEST_F(CliVerifyTest, KeptNamesAreListedEscaped) {
  std::string out;
  ASSERT_EQ(0, Cli("versions Stick on", &out));
  // A kept name must not make lines of its own nor reach the terminal as controls.
  WriteFile(dir_.Join("recipient/.velmar-versions/2026-12-26 14-03-05/line\nfeed.txt"), "old");
  // Escape followed by [2J clears a terminal if printed raw.
  WriteFile(dir_.Join("recipient/.velmar-versions/2026-12-26 14-03-05/\x1b[2J.txt"), "old");
  EXPECT_EQ(0, Cli("versions Stick", &out));
  // The whole text is compared, so order counts too: the name starting with byte 0x1b comes before
  // the one starting with l.
  EXPECT_EQ("2026-12-26 14-03-05: 2 file(s)\n  \\x1b[2J.txt\n  line\\nfeed.txt\n", out);
}

}  // namespace
