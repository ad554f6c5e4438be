// Hostile trees: a pattern file or a versions folder planted in a shared
// recipient by another user, or the user's own one that cannot be used, and
// what velmar-cli sync makes of each. Another user's is ignored with a line
// naming it and its owner and is never written or removed; the user's own
// unusable one refuses the run before anything is written.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Used twice: OtherUserMissing checks that it can be executed and works, and AsOther puts it in
// front of each command run as the second user.
constexpr char kSetpriv[] = "/usr/bin/setpriv";
constexpr unsigned kOther = 65534;
constexpr std::int64_t kOld = 1700000000;
// One hour (3600 seconds) after kOld, so the sender's a.txt counts as newer than the recipient's
// copy by a wide margin.
constexpr std::int64_t kNew = 1700003600;

// Decides how World::Make creates the entry; a row with a single kOther plant is skipped when no
// second user is available.
enum class Owner { kSelf, kOther };
enum class Kind { kFile, kDirectory, kFifo, kLink, kSparse };
// Selects the assertions made after the last run. kObeyed asks just for exit status 0, so a row of
// that kind needs its own check to prove that the planted file took effect.
enum class Expect {
  kIgnored,  ///< the run goes on as without it; one line names it and its owner
  kRefused,  ///< the run is refused with the reason; nothing is written
  kObeyed,
};

/// One planted entry below the recipient's root.
struct Plant {
  Owner owner;
  // Plants are made in the order listed, so a folder has to come before the files inside it.
  std::string place;  ///< below the recipient
  Kind kind;
  // Set with chmod after creation, so the umask has no say in it; links skip that step and the
  // value given for them has no effect.
  unsigned mode;
  std::string content;  ///< a file's bytes, a link's target ("@" for the root-only file)
};

// Declared ahead because Row's check takes a World, which is defined further down.
struct World;

struct Row {
  const char* what;
  std::vector<Plant> plants;
  std::vector<std::string> words;  ///< after "sync Work Stick"
  Expect expect;
  // Written with STICK where the recipient's path belongs; Shown puts in the path of the row's
  // world. Empty when the row expects no message.
  std::string said;  ///< what the run's output holds: the owner line or the reason
  // For an ignored plant this is also the exact number of times that `said` must appear in the
  // joined output.
  int runs = 1;
  // Called after the common assertions, on the trees as the last run left them; may be empty.
  std::function<void(World&)> check = nullptr;
};

// Returns an empty string when commands can run as the second user, else the reason, which the
// test prints beside the skipped rows.
std::string OtherUserMissing() {
  if (geteuid() != 0) return "not root, so no second user can plant files";
  if (access(kSetpriv, X_OK) != 0) return "setpriv is missing";
  // Being root does not prove that changing the uid is permitted, for instance in a container with
  // reduced capabilities, so a harmless command is really run once.
  ProgramRun probe =
      RunProgram({kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--", "/bin/true"},
                 "", fs::temp_directory_path().string());
  if (probe.status != 0) return "setpriv cannot act as uid 65534: " + probe.err;
  return {};
}

/// Takes back a TEMP that an earlier world pointed into its own directory.
struct ForgetTemp {
  ForgetTemp() { unsetenv("TEMP"); }
};

// The base is constructed before tmp_, so TEMP is already unset when the new temporary directory
// is made. Doing this in the constructor's body would be too late, as members are built before it
// runs.
struct World : ForgetTemp {
  World() {
    // The rows compare message texts literally, so the locale is pinned. LC_ALL and LC_MESSAGES
    // take precedence over LANG and must go, or they would override the C set here.
    setenv("LANG", "C", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    // The other user must reach the shared recipient through the fixture.
    chmod(tmp_.path().c_str(), 0755);
    // setenv changes the test process itself, so both values outlive this world; the next one
    // replaces them.
    setenv("TEMP", Dir("temp").c_str(), 1);
    setenv("XDG_STATE_HOME", Dir("state").c_str(), 1);
    work = Dir("work");
    stick = Dir("stick");
    // With the sticky bit, anyone may create entries here, but an ordinary user can remove or
    // rename just their own. chmod sets the bits exactly, whatever the umask was.
    chmod(stick.c_str(), 01777);
    scratch = Dir("scratch");
    // Gives the two directories the entry names that Sync passes on the command line.
    WriteFile(tmp_.Join("setup.def"), "Work=" + work + "\nStick=" + stick + "\n");
    // The sender has a newer a.txt and a file of its own; the recipient has
    // the user's recipient-only file, which the other user could not remove.
    Put(work + "/a.txt", "new a", kNew);
    Put(work + "/b.txt", "b", kNew);
    Put(stick + "/a.txt", "old a", kOld);
    Put(stick + "/mine.txt", "mine", kOld);
    chmod((stick + "/mine.txt").c_str(), 0600);
    // Exists in the recipient alone, like mine.txt, so a deleting mode removes it unless a pattern
    // that is obeyed names it.
    Put(stick + "/stale.log", "stale", kOld);
    secret = tmp_.Join("secret");
    // The content would work as patterns: if a link to this file were followed and obeyed, a.txt
    // would not be copied and mine.txt would survive. The row that plants such a link expects the
    // opposite of both.
    Put(secret, "a.txt\nmine.txt\n", kOld);
    chmod(secret.c_str(), 0600);
  }

  // Creates missing parents as well and accepts a directory that is already there.
  std::string Dir(const std::string& relative) {
    fs::create_directories(tmp_.Join(relative));
    return tmp_.Join(relative);
  }

  static void Put(const std::string& path, const std::string& content, std::int64_t mtime) {
    WriteFile(path, content);
    // Has to follow the write, which sets the modification time to now.
    SetMtime(path, mtime);
  }

  /// Runs `words` as the other user; true when it worked.
  bool AsOther(std::vector<std::string> words) {
    // The "--" ends setpriv's own options, so those of the command, such as the -s of ln, reach
    // the command.
    words.insert(words.begin(),
                 {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    ProgramRun run = RunProgram(words, "", scratch);
    // A non-fatal failure: the test is marked as failed but goes on, and Make does not look at the
    // returned value.
    EXPECT_EQ(0, run.status) << words.back() << ": " << run.err;
    return run.status == 0;
  }

  // Another user's entry is created by child processes under that uid, so its ownership is real;
  // the user's own is created by direct calls in this process.
  void Make(const Plant& plant) {
    std::string path = stick + "/" + plant.place;
    // Only links use the target; for the other kinds the content is a file's bytes or is not used.
    std::string target = plant.content == "@" ? secret : plant.content;
    char mode[8];
    // The chmod program takes the mode as octal text, for example 0644; the direct chmod call at
    // the end takes the number itself.
    std::snprintf(mode, sizeof mode, "%04o", plant.mode);
    if (plant.owner == Owner::kOther) {
      switch (plant.kind) {
        case Kind::kFile:
          // The path and the content arrive as $1 and $2 ("sh" fills $0), so the shell neither
          // expands a pattern such as * nor interprets the text, and printf %s writes it
          // unchanged.
          AsOther({"/bin/sh", "-c", "printf %s \"$2\" > \"$1\"", "sh", path, plant.content});
          break;
        case Kind::kDirectory:
          AsOther({"/bin/mkdir", path});
          break;
        case Kind::kFifo:
          AsOther({"/usr/bin/mkfifo", path});
          break;
        case Kind::kLink:
          AsOther({"/bin/ln", "-s", target, path});
          // Leaves before the chmod, which would follow the link and act on its target, /dev/zero
          // or the secret file.
          return;
        case Kind::kSparse:
          // Sets the length without writing data, so on a file system with sparse files the 2 GiB
          // take up almost no space.
          AsOther({"/usr/bin/truncate", "-s", "2G", path});
          break;
      }
      AsOther({"/bin/chmod", mode, path});
      return;
    }
    switch (plant.kind) {
      case Kind::kFile:
        WriteFile(path, plant.content);
        break;
      case Kind::kDirectory:
        fs::create_directory(path);
        break;
      case Kind::kFifo:
        // A failed ASSERT returns from Make alone, not from the test; the test therefore asks for
        // fatal failures after planting.
        ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
        break;
      case Kind::kLink:
        fs::create_symlink(target, path);
        // No chmod here either, since it would change the link's target.
        return;
      case Kind::kSparse:
        WriteFile(path, "");
        // The shift is done in uintmax_t because 2 << 30 is 2147483648, one more than a 32-bit int
        // can hold.
        fs::resize_file(path, std::uintmax_t{2} << 30);
        break;
    }
    chmod(path.c_str(), plant.mode);
  }

  ProgramRun Cli(const std::vector<std::string>& words) {
    std::vector<std::string> line = {platform::ProgramDirectory() + "/velmar-cli", "--setup",
                                     tmp_.Join("setup.def")};
    line.insert(line.end(), words.begin(), words.end());
    return RunProgram(line, "", scratch, 120);
  }

  ProgramRun Sync(std::vector<std::string> words) {
    // Goes in front, so a row's options follow the two entry names.
    words.insert(words.begin(), {"sync", "Work", "Stick"});
    return Cli(words);
  }

  ScopedTempDir tmp_;
  // Filled by the test after the last run and before the row's check, which may search it.
  std::string output;  ///< both outputs of the row's runs
  std::string work;
  std::string stick;
  std::string scratch;
  std::string secret;
};

// The recipient-only file of the user and the planted entries are still there.
void UnlessMirrored(World& w) {
  EXPECT_EQ("mine", ReadFile(w.stick + "/mine.txt"));
  EXPECT_EQ("stale", ReadFile(w.stick + "/stale.log"));
}

std::string Kept(const World& w, const std::string& relative) {
  return ReadFile(w.stick + "/" + relative);
}

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// The name in parentheses is the one the rows expect for uid 65534, so the system's user database
// has to call that uid nobody.
const std::string kForeignLine = "belongs to another user and is not obeyed (nobody)";

std::vector<Row> Rows() {
  // Names no mode: the rows that use it expect files found in the recipient alone to stay, unlike
  // with the two deleting modes below.
  const std::vector<std::string> plain = {"--batch"};
  const std::vector<std::string> delete_all = {"--mode", "delete-copyall", "--yes", "--quiet"};
  const std::vector<std::string> mirror = {"--mode", "mirror", "--yes", "--quiet"};
  // The recipient starts with "old a", so "new a" shows that the run copied the file in spite of
  // the planted entry.
  auto copied = [](World& w) { EXPECT_EQ("new a", Kept(w, "a.txt")); };
  return {
      {"another user's versions folder with mirror=yes and keep=1",
       {{Owner::kOther, ".velmar-versions", Kind::kDirectory, 0777, ""},
        {Owner::kOther, ".velmar-versions/settings", Kind::kFile, 0666, "mirror=yes\nkeep=1\n"}},
       plain,
       Expect::kIgnored,
       "'STICK/.velmar-versions': " + kForeignLine,
       2,
       [](World& w) {
         // Had mirror=yes been obeyed, these two files, which the sender lacks, would be gone.
         UnlessMirrored(w);
         EXPECT_EQ("new a", Kept(w, "a.txt"));
         // Nothing was written into it: the settings alone are there.
         std::vector<std::string> names;
         // A run that kept versions here would have left an entry of its own beside the settings,
         // for the "old a" it replaced.
         for (const auto& entry : fs::directory_iterator(w.stick + "/.velmar-versions"))
           names.push_back(entry.path().filename().string());
         EXPECT_EQ(std::vector<std::string>{"settings"}, names);
         // Nor does the console turn it on or off for the other user.
         for (const char* word : {"on", "off"}) {
           ProgramRun turned = w.Cli({"versions", "Stick", word});
           EXPECT_EQ(1, turned.status) << word;
           EXPECT_EQ("velmar-cli: " + w.stick + "/.velmar-versions belongs to the user nobody\n",
                     turned.err)
               << word;
         }
         // Read after both console commands, so it covers them as well as the two runs.
         EXPECT_EQ("mirror=yes\nkeep=1\n", Kept(w, ".velmar-versions/settings"));
       }},
      {"another user's versions folder in delete-copyall",
       {{Owner::kOther, ".velmar-versions", Kind::kDirectory, 0755, ""}},
       delete_all,
       Expect::kIgnored,
       "'STICK/.velmar-versions': " + kForeignLine,
       1,
       [](World& w) {
         EXPECT_TRUE(fs::is_directory(w.stick + "/.velmar-versions"));
         // Shows that the deletion did take place, so the folder's survival is not due to a run
         // that did nothing.
         EXPECT_FALSE(Exists(w.stick + "/mine.txt"));
       }},
      {"another user's pattern file '*'",
       {{Owner::kOther, ".velmarignore", Kind::kFile, 0644, "*\n"}},
       plain,
       Expect::kIgnored,
       "'STICK/.velmarignore': " + kForeignLine,
       1,
       [&](World& w) {
         copied(w);
         // b.txt was in the sender alone; a pattern * that was obeyed would have kept it out.
         EXPECT_EQ("b", Kept(w, "b.txt"));
       }},
      {"another user's patterns in delete-copyall",
       {{Owner::kOther, ".velmarignore", Kind::kFile, 0644, "stale.log\n"}},
       delete_all,
       Expect::kIgnored,
       "'STICK/.velmarignore': " + kForeignLine,
       1,
       [](World& w) {
         // The planted pattern names this very file, so its removal proves that the pattern did
         // not protect it.
         EXPECT_FALSE(Exists(w.stick + "/stale.log"));
         // The pattern file is itself missing from the sender, yet the deletion must leave it,
         // with its content unchanged.
         EXPECT_EQ("stale.log\n", Kept(w, ".velmarignore"));
       }},
      {"another user's patterns in a mirror",
       {{Owner::kOther, ".velmarignore", Kind::kFile, 0644, "stale.log\n"}},
       mirror,
       Expect::kIgnored,
       "'STICK/.velmarignore': " + kForeignLine,
       1,
       [](World& w) {
         // Same proof as for delete-copyall, here for the mirror's removal of files the sender
         // lacks.
         EXPECT_FALSE(Exists(w.stick + "/stale.log"));
         EXPECT_EQ("stale.log\n", Kept(w, ".velmarignore"));
       }},
      {"another user's directory as the pattern file",
       {{Owner::kOther, ".velmarignore", Kind::kDirectory, 0755, ""}},
       plain,
       Expect::kIgnored,
       "'STICK/.velmarignore': " + kForeignLine,
       1,
       copied},
      {"another user's FIFO as the pattern file",
       {{Owner::kOther, ".velmarignore", Kind::kFifo, 0666, ""}},
       plain,
       Expect::kIgnored,
       "'STICK/.velmarignore': " + kForeignLine,
       1,
       copied},
      {"another user's link to /dev/zero as the pattern file",
       {{Owner::kOther, ".velmarignore", Kind::kLink, 0777, "/dev/zero"}},
       plain,
       Expect::kIgnored,
       "'STICK/.velmarignore': " + kForeignLine,
       1,
       copied},
      {"another user's link to a root-only file as the pattern file",
       {{Owner::kOther, ".velmarignore", Kind::kLink, 0777, "@"}},
       delete_all,
       Expect::kIgnored,
       "'STICK/.velmarignore': " + kForeignLine,
       1,
       [](World& w) {
         // Both results contradict the patterns in the secret file, which name a.txt and mine.txt.
         EXPECT_EQ("new a", Kept(w, "a.txt"));
         EXPECT_FALSE(Exists(w.stick + "/mine.txt"));
       }},
      {"another user's sparse 2 GiB pattern file",
       {{Owner::kOther, ".velmarignore", Kind::kSparse, 0644, ""}},
       plain,
       Expect::kIgnored,
       "'STICK/.velmarignore': " + kForeignLine,
       1,
       copied},
      {"my own pattern file",
       {{Owner::kSelf, ".velmarignore", Kind::kFile, 0644, "a.txt\n"}},
       plain,
       Expect::kObeyed,
       "",
       1,
       [](World& w) { EXPECT_EQ("old a", Kept(w, "a.txt")); }},
      {"my own directory as the pattern file",
       {{Owner::kSelf, ".velmarignore", Kind::kDirectory, 0755, ""}},
       plain,
       Expect::kRefused,
       "Cannot read the pattern file STICK/.velmarignore ! Nothing is synchronized.\n"
       "(not a regular file but a directory)"},
      {"my own FIFO as the pattern file",
       {{Owner::kSelf, ".velmarignore", Kind::kFifo, 0600, ""}},
       delete_all,
       Expect::kRefused,
       "Cannot read the pattern file STICK/.velmarignore ! Nothing is synchronized.\n"
       "(not a regular file but a special file)"},
      {"my own link to /dev/zero as the pattern file",
       {{Owner::kSelf, ".velmarignore", Kind::kLink, 0777, "/dev/zero"}},
       plain,
       Expect::kRefused,
       "Cannot read the pattern file STICK/.velmarignore ! Nothing is synchronized.\n"
       "(not a regular file but a link)"},
      {"my own sparse 2 GiB pattern file",
       {{Owner::kSelf, ".velmarignore", Kind::kSparse, 0644, ""}},
       plain,
       Expect::kRefused,
       "Cannot read the pattern file STICK/.velmarignore ! Nothing is synchronized.\n"
       "(larger than 1024 KiB)"},
      {"my own pattern file writable by others",
       {{Owner::kSelf, ".velmarignore", Kind::kFile, 0666, "a.txt\n"}},
       plain,
       Expect::kRefused,
       "Cannot read the pattern file STICK/.velmarignore ! Nothing is synchronized.\n"
       "(writable by group or others (mode 0666))"},
      {"my own versions folder writable by others",
       {{Owner::kSelf, ".velmar-versions", Kind::kDirectory, 0777, ""}},
       plain,
       Expect::kRefused,
       "Cannot use the folder STICK/.velmar-versions for kept versions! Nothing is "
       "synchronized.\n(writable by group or others (mode 0777))"},
      {"my own settings with keep=0",
       {{Owner::kSelf, ".velmar-versions", Kind::kDirectory, 0700, ""},
        {Owner::kSelf, ".velmar-versions/settings", Kind::kFile, 0600, "mirror=no\nkeep=0\n"}},
       plain,
       Expect::kRefused,
       "Cannot use the folder STICK/.velmar-versions for kept versions! Nothing is "
       "synchronized.\n(settings:2: keep=0: allowed is keep=N with N from 1 to 999999)"},
      {"my own settings with keep=99999999999",
       {{Owner::kSelf, ".velmar-versions", Kind::kDirectory, 0700, ""},
        {Owner::kSelf, ".velmar-versions/settings", Kind::kFile, 0600, "keep=99999999999\n"}},
       plain,
       Expect::kRefused,
       "(settings:1: keep=99999999999: allowed is keep=N with N from 1 to 999999)"},
      {"a run folder name with 23 digits after it",
       {{Owner::kSelf, ".velmar-versions", Kind::kDirectory, 0700, ""},
        {Owner::kSelf, ".velmar-versions/settings", Kind::kFile, 0600, "keep=1\n"},
        {Owner::kSelf, ".velmar-versions/2026-01-01 00-00-00", Kind::kDirectory, 0700, ""},
        {Owner::kSelf, ".velmar-versions/2026-01-01 00-00-00-12345678901234567890123",
         Kind::kDirectory, 0700, ""}},
       mirror,
       Expect::kObeyed,
       "",
       2,
       [](World& w) {
         // Not one of ours: left alone by the prune, which keeps one run.
         EXPECT_TRUE(fs::is_directory(
             w.stick + "/.velmar-versions/2026-01-01 00-00-00-12345678901234567890123"));
         // With keep=1 the planted run folder with a regular name gives way to a newer run, while
         // the one with 23 more digits is not counted. That many digits do not fit a 64-bit
         // number, which has at most 20.
         EXPECT_FALSE(Exists(w.stick + "/.velmar-versions/2026-01-01 00-00-00"));
         EXPECT_FALSE(Exists(w.stick + "/mine.txt"));
         ProgramRun listed = w.Cli({"versions", "Stick"});
         EXPECT_EQ(0, listed.status) << listed.err;
         // The listing must pass over the odd folder too, and still succeed.
         EXPECT_EQ(std::string::npos, listed.out.find("12345678901234567890123")) << listed.out;
       }},
      {"my own pattern file protects files in delete-copyall with versions on",
       {{Owner::kSelf, ".velmar-versions", Kind::kDirectory, 0700, ""},
        {Owner::kSelf, ".velmarignore", Kind::kFile, 0644, "mine.txt\n"}},
       delete_all,
       Expect::kObeyed,
       "",
       1,
       [](World& w) {
         EXPECT_EQ("mine", Kept(w, "mine.txt"));
         EXPECT_EQ("mine.txt\n", Kept(w, ".velmarignore"));
         // No pattern names this file, so its absence shows that the deletion ran and spared just
         // what it was told to.
         EXPECT_FALSE(Exists(w.stick + "/stale.log"));
         // The deletion program names what it keeps as what it is, once.
         EXPECT_EQ(1, Occurrences(w.output,
                                  "velmar-cli: left out '.velmar-versions': the versions folder\n"))
             << w.output;
         EXPECT_EQ(1, Occurrences(w.output,
                                  "velmar-cli: left out '.velmarignore': the "
                                  "recipient's pattern file\n"))
             << w.output;
         // The row gives no --exclude option, so no line may name one as the reason.
         EXPECT_EQ(0, Occurrences(w.output, "(--exclude)")) << w.output;
       }},
      {"my own pattern file stays through two mirrors",
       {{Owner::kSelf, ".velmarignore", Kind::kFile, 0644, "mine.txt\n"}},
       mirror,
       Expect::kObeyed,
       "",
       2,
       [](World& w) {
         EXPECT_EQ("mine", Kept(w, "mine.txt"));
         // The file must outlast the first mirror, although the sender has none, or the second
         // would no longer protect mine.txt.
         EXPECT_EQ("mine.txt\n", Kept(w, ".velmarignore"));
         EXPECT_FALSE(Exists(w.stick + "/stale.log"));
       }},
  };
}

// Root reads any file; an ordinary user meets an unreadable one of their own.
void AddUnreadableRow(std::vector<Row>* rows) {
  // This row and those of another user exclude each other: they need root, this one must not have
  // it.
  if (geteuid() == 0) return;
  // Mode 0200 lets the owner write but not read, and gives nothing to group or others, so the
  // refusal comes from the failed open and not from the check for foreign write access.
  rows->push_back({"my own unreadable pattern file",
                   {{Owner::kSelf, ".velmarignore", Kind::kFile, 0200, "a.txt\n"}},
                   {"--batch"},
                   Expect::kRefused,
                   "Cannot read the pattern file STICK/.velmarignore ! Nothing is synchronized.\n"
                   "(open(STICK/.velmarignore): Permission denied)"});
}

std::string Shown(std::string text, const World& w) {
  // Each pass searches from the front again, so the loop ends only if the path put in does not
  // contain STICK itself; the directory's own name is in lower case. Repeats are needed: the
  // unreadable file's message has the word twice.
  for (std::size_t at = text.find("STICK"); at != std::string::npos; at = text.find("STICK"))
    text.replace(at, 5, w.stick);
  return text;
}

// Each row gets a fresh World, its plants, one or more runs, the assertions of its Expect and then
// its own check. Missing a second user skips single rows rather than the whole test, as the user's
// own entries can be tested without one.
TEST(HostileTrees, PlantedFilesTable) {
  std::string other_missing = OtherUserMissing();
  if (!other_missing.empty())
    std::printf("[ SKIPPED  ] the rows of another user's files: %s\n", other_missing.c_str());
  std::vector<Row> rows = Rows();
  AddUnreadableRow(&rows);
  for (const Row& row : rows) {
    bool needs_other = false;
    // One plant of the other user is enough to make the whole row depend on that user.
    for (const Plant& plant : row.plants) needs_other = needs_other || plant.owner == Owner::kOther;
    if (needs_other && !other_missing.empty()) continue;
    SCOPED_TRACE(row.what);
    World w;
    for (const Plant& plant : row.plants) w.Make(plant);
    // Stops the test when an entry could not be planted, since the results of the runs would then
    // mean nothing.
    if (::testing::Test::HasFatalFailure()) return;
    // Taken after planting and before the first run, for the refused rows to compare with.
    std::string before_a = Kept(w, "a.txt");
    ProgramRun run;
    std::string output;
    for (int i = 0; i < row.runs; ++i) {
      // `run` keeps the last result alone, so the status assertions concern the final run, while
      // `output` gathers the text of them all.
      run = w.Sync(row.words);
      output += run.out + run.err;
    }
    // Must come before row.check, which is handed only the world.
    w.output = output;
    std::string said = Shown(row.said, w);
    switch (row.expect) {
      case Expect::kIgnored:
        EXPECT_EQ(0, run.status) << output;
        EXPECT_NE(std::string::npos, output.find(said)) << output;
        // Named once a run, not again by a helper program.
        EXPECT_EQ(row.runs, Occurrences(output, said)) << output;
        break;
      case Expect::kRefused:
        EXPECT_EQ(1, run.status) << output;
        EXPECT_NE(std::string::npos, output.find(said)) << output;
        // Together these show that nothing was written: a.txt is unchanged, b.txt did not arrive
        // and the files of the recipient alone are still there.
        EXPECT_EQ(before_a, Kept(w, "a.txt"));
        EXPECT_FALSE(Exists(w.stick + "/b.txt"));
        UnlessMirrored(w);
        break;
      case Expect::kObeyed:
        EXPECT_EQ(0, run.status) << output;
        break;
    }
    if (row.check) row.check(w);
    // The rows as the run printed them.
    std::size_t at = said.empty() ? std::string::npos : output.find(said);
    // Moves back to the beginning of the line that holds the message; with no newline before it,
    // that is the start of the output.
    std::size_t start = at == std::string::npos ? 0 : output.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    // A refusal's caption and first line stand before its reason.
    for (int lines = 0; row.expect == Expect::kRefused && lines < 2 && start > 1; ++lines) {
      // start - 1 is the newline ending the previous line, so the search begins one before it. In
      // "A\nB\nC" with start at 4 it begins at 2, finds the newline at 1 and moves start to 2, the
      // B. The loop's start > 1 keeps the subtraction from wrapping round.
      std::size_t before = output.rfind('\n', start - 2);
      start = before == std::string::npos ? 0 : before + 1;
      // The caption is the top of the message, so the walk back ends there even if fewer than two
      // lines were passed.
      if (output.compare(start, 12, "ErrorMessage") == 0) break;
    }
    // Searches from the last character of the message, which may itself span lines, so its inner
    // newlines do not cut it short. If no newline follows, end is npos and substr takes the rest
    // of the output.
    std::size_t end = at == std::string::npos ? 0 : output.find('\n', at + said.size() - 1);
    std::printf("row: %s\n%s\n", row.what,
                at == std::string::npos ? "(obeyed, nothing said)"
                                        : output.substr(start, end - start).c_str());
  }
}

}  // namespace
