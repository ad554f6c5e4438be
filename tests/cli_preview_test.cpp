// velmar-cli sync --dry-run, --verbose, the summary line, the run log and the
// progress line, run as a user would run them.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/run_log.h"
#include "platform/files.h"
#include "platform/log_file.h"
#include "tests/support/cli_scratch.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// The per-file lines among the output: those that begin with an action word.
std::vector<std::string> FileLines(const std::string& text) {
  static const std::regex kFileLine(
      "^(create|overwrite|keep|decline|delete|fail|leave-out)( \\([^)]*\\))?\t.*");
  std::vector<std::string> lines;
  for (const std::string& line : Lines(text)) {
    if (std::regex_match(line, kFileLine)) lines.push_back(line);
  }
  return lines;
}

/// Every file of a tree with its size, last-write time and content.
std::map<std::string, std::string> Listing(const std::string& root) {
  std::map<std::string, std::string> listing;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string relative = fs::relative(entry.path(), root).string();
    auto time = fs::last_write_time(entry.path()).time_since_epoch().count();
    listing[relative] = std::to_string(entry.file_size()) + " " + std::to_string(time) + " " +
                        ReadFile(entry.path().string());
  }
  return listing;
}

struct Counts {
  unsigned created = 0, overwritten = 0, kept = 0, declined = 0, failed = 0, deleted = 0;
  bool operator==(const Counts&) const = default;
};

void PrintTo(const Counts& c, std::ostream* out) {
  *out << c.created << " created, " << c.overwritten << " overwritten, " << c.kept << " kept, "
       << c.declined << " declined, " << c.failed << " failed, " << c.deleted << " deleted";
}

/// The counts of `line` by `pattern`'s groups, in the order of Counts (0
/// for a count the line does not hold); fails the test when it does not match.
Counts MatchCounts(const std::string& line, const std::regex& pattern, std::array<int, 6> groups) {
  std::smatch m;
  EXPECT_TRUE(std::regex_match(line, m, pattern)) << line;
  if (m.empty()) return {};
  auto number = [&](int i) {
    return i > 0 && m[i].matched ? unsigned(std::stoul(m[i].str())) : 0u;
  };
  return {number(groups[0]), number(groups[1]), number(groups[2]),
          number(groups[3]), number(groups[4]), number(groups[5])};
}

/// The counts of a summary line; fails the test when it is not one.
Counts ParseSummary(const std::string& line) {
  static const std::regex kSummary(
      "Summary: (\\d+) created, (\\d+) overwritten, (\\d+) kept, (\\d+) declined, (\\d+) "
      "failed(, (\\d+) deleted)?(, \\d+ left out)? in \\d+\\.\\d s"
      "(, \\d+(\\.\\d)? [KMGT]?i?B(, \\d+(\\.\\d)? [KMGT]?i?B/s)?)?\\.");
  return MatchCounts(line, kSummary, {1, 2, 3, 4, 5, 7});
}

/// Takes back a TEMP that an earlier test pointed into its own directory.
struct ForgetTemp {
  ForgetTemp() { unsetenv("TEMP"); }
};

/// A setup file with two entries, a temporary and a state directory.
class Preview : public ::testing::Test, ForgetTemp {
 protected:
  Preview() {
    CliScratch scratch = PrepareCliScratch(tmp_);
    work_ = scratch.work;
    stick_ = scratch.stick;
    WriteFile(tmp_.Join("setup.def"), "Work=" + work_ + "\nStick=" + stick_ + "\n");
    // A recipient with a file of its own is compared, not offered a copy of all.
    WriteFile(stick_ + "/own.txt", "own");
  }

  std::string Dir(const std::string& relative) {
    fs::create_directories(tmp_.Join(relative));
    return tmp_.Join(relative);
  }

  std::vector<std::string> Command(std::vector<std::string> words) {
    words.insert(words.begin(), {platform::ProgramDirectory() + "/velmar-cli", "--setup",
                                 tmp_.Join("setup.def"), "sync", "Work", "Stick"});
    return words;
  }

  ProgramRun Sync(std::vector<std::string> words) {
    return RunProgram(Command(words), "", tmp_.path());
  }

  bool NoCatalogs() const {
    return !Exists(tmp_.Join("temp/liste1.txt")) && !Exists(tmp_.Join("temp/liste2.txt"));
  }

  std::string Log() { return ReadFile(tmp_.Join("state/velmar/velmar.log")); }

  /// Files of every kind a comparison meets: only in the sender, equal,
  /// older or newer on either side, equal times with other sizes, only in
  /// the recipient; in nested directories, from a fixed seed.
  void RandomTrees(unsigned seed) {
    std::mt19937 random(seed);
    const char* directories[] = {"", "a/", "a/b/", "c/", ".dot/"};
    const std::int64_t times[] = {1600000000, 1650000000, 1700000000};
    auto pick = [&](int n) { return static_cast<int>(random() % n); };
    for (int i = 0; i < 40; ++i) {
      std::string name = std::string(directories[pick(5)]) + "f" + std::to_string(i) + ".txt";
      std::string content(1 + pick(3), static_cast<char>('a' + pick(26)));
      enum Kind { kSenderOnly, kEqual, kDiffering, kDifferingToo, kRecipientOnly };
      int kind = pick(5);
      if (kind != kRecipientOnly) {
        WriteFile(work_ + "/" + name, content);
        SetMtime(work_ + "/" + name, kind == kEqual ? times[0] : times[pick(3)]);
      }
      if (kind == kSenderOnly) continue;
      if (kind == kEqual) {
        WriteFile(stick_ + "/" + name, content);
        SetMtime(stick_ + "/" + name, times[0]);
        continue;
      }
      // Times drawn from three may well be equal, with other sizes.
      WriteFile(stick_ + "/" + name, content + std::string(pick(2), 'x'));
      SetMtime(stick_ + "/" + name, times[pick(3)]);
    }
  }

  /// RandomTrees(seed) in place of what the trees held; the recipient empty
  /// where `empty_recipient` says so.
  void FreshTrees(unsigned seed, bool empty_recipient) {
    fs::remove_all(work_);
    fs::remove_all(stick_);
    Dir("work");
    Dir("stick");
    RandomTrees(seed);
    if (!empty_recipient) return;
    fs::remove_all(stick_);
    Dir("stick");
  }

  ScopedTempDir tmp_;
  std::string work_;
  std::string stick_;
};

struct ModeCase {
  const char* mode;
  bool empty_recipient;  ///< the copy-all offer
};

TEST_F(Preview, ListsExactlyWhatTheRunThenDoesAndChangesNothing) {
  const ModeCase cases[] = {{"datetime", false},
                            {"filesize", false},
                            {"copyall", false},
                            {"delete-copyall", false},
                            {"datetime", true}};
  unsigned seed = 1;
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.empty_recipient ? ", empty recipient" : ""));
    fs::remove_all(work_);
    fs::remove_all(stick_);
    Dir("work");
    Dir("stick");
    RandomTrees(seed++);
    if (c.empty_recipient) {
      fs::remove_all(stick_);
      Dir("stick");
    }
    auto sender_before = Listing(work_);
    auto recipient_before = Listing(stick_);

    ProgramRun preview = Sync({"--mode", c.mode, "--quiet", "--dry-run"});
    EXPECT_EQ(0, preview.status) << preview.err;
    EXPECT_EQ(sender_before, Listing(work_));
    EXPECT_EQ(recipient_before, Listing(stick_));
    EXPECT_TRUE(NoCatalogs()) << "the catalogs are gone";
    std::vector<std::string> planned = FileLines(preview.out);
    // Nothing but the lines and the count line.
    std::vector<std::string> all = Lines(preview.out);
    ASSERT_EQ(planned.size() + 1, all.size()) << preview.out;
    EXPECT_EQ(0u, all.back().find("Preview: ")) << all.back();

    // Without --quiet the questions take the answers their tips suggest,
    // and none is asked.
    ProgramRun asked = Sync({"--mode", c.mode, "-n"});
    EXPECT_EQ(planned, FileLines(asked.out));
    EXPECT_EQ(std::string::npos, asked.out.find("OK or Cancel?")) << asked.out;

    ProgramRun run = Sync({"--mode", c.mode, "--quiet", "--yes", "--verbose"});
    EXPECT_EQ(0, run.status) << run.err;
    // The preview tells each copy as it decides it, the run once the copy
    // has landed, with its batch: the same lines, in another order.
    std::vector<std::string> done = FileLines(run.out);
    std::sort(done.begin(), done.end());
    std::vector<std::string> sorted_plan = planned;
    std::sort(sorted_plan.begin(), sorted_plan.end());
    EXPECT_EQ(sorted_plan, done);

    // The summary against the trees. The copy program takes every file; the
    // catalogs leave out directories whose names begin with a dot.
    auto recipient_after = Listing(stick_);
    Counts trees;
    bool emptied = std::string(c.mode) == "delete-copyall";
    bool copy_program = emptied || c.empty_recipient;
    bool copy_all = std::string(c.mode) == "copyall";
    if (emptied) trees.deleted = recipient_before.size();
    for (const auto& [path, before] : sender_before) {
      if (!copy_program && path[0] == '.') continue;
      auto now = recipient_after.find(path);
      ASSERT_NE(now, recipient_after.end()) << path << " is in the recipient";
      auto old = recipient_before.find(path);
      if (emptied || old == recipient_before.end()) {
        ++trees.created;
      } else if (copy_all || old->second != now->second) {
        ++trees.overwritten;  // copy all copies equal files too
      } else {
        ++trees.kept;
      }
      if (old == recipient_before.end() || old->second != now->second) {
        EXPECT_EQ(before, now->second) << path << " came from the sender";
      }
    }
    EXPECT_EQ(trees, ParseSummary(Lines(run.out).back()));
  }
}

TEST_F(Preview, StopsAsARunWouldAndAsksNothing) {
  WriteFile(work_ + "/a.txt", "a");
  fs::remove_all(stick_);
  ProgramRun gone = Sync({"--dry-run"});
  EXPECT_EQ(1, gone.status);
  EXPECT_EQ(0u, gone.out.find("ErrorMessage\nCannot find path: " + stick_ + " !")) << gone.out;

  Dir("stick");
  fs::remove(work_ + "/a.txt");
  WriteFile(stick_ + "/b.txt", "b");
  ProgramRun nothing = Sync({"-n"});
  EXPECT_EQ(1, nothing.status);
  EXPECT_EQ(
      "Message\n0 files to copy from sender! Exit.\n\nPreview: 0 to create, 0 to "
      "overwrite, 0 to keep.\n",
      nothing.out);
  EXPECT_TRUE(NoCatalogs()) << "a dry run leaves no catalog behind";
}

TEST_F(Preview, LogHoldsOneBlockARun) {
  WriteFile(work_ + "/new.txt", "new");
  WriteFile(work_ + "/changed.txt", "sender");
  WriteFile(stick_ + "/changed.txt", "recipient");
  SetMtime(work_ + "/changed.txt", 1700000000);
  SetMtime(stick_ + "/changed.txt", 1600000000);
  ProgramRun run = Sync({"--quiet", "-v"});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err);
  std::vector<std::string> log = Lines(Log());
  ASSERT_EQ(9u, log.size()) << Log();
  EXPECT_TRUE(std::regex_match(log[0], std::regex("--- \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                                  "velmar-cli sync")))
      << log[0];
  EXPECT_EQ("sender: Work " + work_, log[1]);
  EXPECT_EQ("recipient: Stick " + stick_, log[2]);
  EXPECT_EQ("mode: datetime, subdirectories, quiet", log[3]);
  std::vector<std::string> files = FileLines(run.out);
  ASSERT_EQ(2u, files.size());
  EXPECT_EQ(files, std::vector<std::string>(log.begin() + 4, log.begin() + 6));
  EXPECT_EQ("outcome: finished", log[6]);
  EXPECT_EQ(Lines(run.out).back(), log[7]);
  EXPECT_EQ("", log[8]);

  // The next run appends its own block, a dry run marked as one. Both
  // files are unchanged by now: they count as kept but get no line, so an
  // update of a few files in a large tree lists those few.
  ProgramRun preview = Sync({"--dry-run"});
  log = Lines(Log());
  ASSERT_EQ(16u, log.size()) << Log();
  EXPECT_NE(std::string::npos, log[9].find("velmar-cli sync (dry run)")) << log[9];
  EXPECT_EQ("outcome: finished", log[13]);
  EXPECT_TRUE(FileLines(preview.out).empty()) << preview.out;
  EXPECT_EQ("Preview: 0 to create, 0 to overwrite, 2 to keep.", Lines(preview.out).back());
  EXPECT_EQ(Lines(preview.out).back(), log[log.size() - 2]);
}

TEST_F(Preview, LogUnderHomeWithoutStateHome) {
  WriteFile(work_ + "/a.txt", "a");
  for (const char* state : {"", "relative/state"}) {
    setenv("XDG_STATE_HOME", state, 1);
    setenv("HOME", Dir("home").c_str(), 1);
    ASSERT_EQ(0, Sync({"--quiet"}).status);
    EXPECT_NE(std::string::npos,
              ReadFile(tmp_.Join("home/.local/state/velmar/velmar.log")).find("sender: Work "))
        << "XDG_STATE_HOME=\"" << state << "\"";
    fs::remove_all(tmp_.Join("home"));
  }
}

TEST_F(Preview, LogIsRotatedAsARunBeginsAndKeepsTwentyOlderOnes) {
  WriteFile(work_ + "/a.txt", "a");
  std::string log = tmp_.Join("state/velmar/velmar.log");
  std::string full(kRunLogLimit, 'f');
  auto older = [&](int n) { return log + "." + std::to_string(n); };
  for (int n = 1; n <= platform::kRunLogsKept; ++n)
    WriteFile(older(n), "older " + std::to_string(n));
  WriteFile(log, full);
  ASSERT_EQ(0, Sync({"--quiet"}).status);
  EXPECT_EQ(full, ReadFile(older(1))) << "the full log moved";
  for (int n = 2; n <= platform::kRunLogsKept; ++n)
    EXPECT_EQ("older " + std::to_string(n - 1), ReadFile(older(n))) << "each older one moved on";
  EXPECT_FALSE(Exists(older(platform::kRunLogsKept + 1))) << "the oldest is gone";
  EXPECT_EQ(0u, ReadFile(log).find("--- ")) << "a fresh log with one block";

  // A run that begins below the limit is appended whole, past the limit too.
  std::string almost(kRunLogLimit - 10, 'a');
  WriteFile(log, almost);
  ASSERT_EQ(0, Sync({"--quiet"}).status);
  EXPECT_EQ(full, ReadFile(older(1)));
  EXPECT_EQ(0u, ReadFile(log).find(almost + "--- "));
  EXPECT_GT(ReadFile(log).size(), kRunLogLimit);
}

TEST_F(Preview, UnwritableLogSaysSoOnceAndTheRunGoesOn) {
  struct Case {
    const char* what;
    std::function<std::string(const ScopedTempDir&)> arrange;  ///< gives XDG_STATE_HOME
    const char* call;                                          ///< the failed call the line names
    /// The log's directory is refused, not a call: the line names it and why.
    bool directory_refused = false;
  };
  std::vector<Case> cases = {
      // No one, root included, can make a directory where a file stands.
      {"a file where the directory belongs",
       [](const ScopedTempDir& tmp) {
         WriteFile(tmp.Join("blocked"), "");
         return tmp.Join("blocked");
       },
       "mkdir("},
      {"a link at the log's name",
       [](const ScopedTempDir& tmp) {
         WriteFile(tmp.Join("elsewhere"), "theirs");
         fs::create_directories(tmp.Join("linked/velmar"));
         fs::create_symlink(tmp.Join("elsewhere"), tmp.Join("linked/velmar/velmar.log"));
         return tmp.Join("linked");
       },
       "open("},
      // Opened without waiting for a reader, and refused as no regular file.
      {"a FIFO at the log's name",
       [](const ScopedTempDir& tmp) {
         fs::create_directories(tmp.Join("fifo/velmar"));
         mkfifo(tmp.Join("fifo/velmar/velmar.log").c_str(), 0600);
         return tmp.Join("fifo");
       },
       "open("},
      {"a link at the log's directory",
       [](const ScopedTempDir& tmp) {
         fs::create_directories(tmp.Join("their-dir"));
         fs::create_directories(tmp.Join("dir-linked"));
         fs::create_symlink(tmp.Join("their-dir"), tmp.Join("dir-linked/velmar"));
         return tmp.Join("dir-linked");
       },
       "open("},
      {"a log directory others may write into",
       [](const ScopedTempDir& tmp) {
         fs::create_directories(tmp.Join("shared/velmar"));
         chmod(tmp.Join("shared/velmar").c_str(), 0777);
         return tmp.Join("shared");
       },
       "", true},
  };
  if (geteuid() == 0) {
    cases.push_back({"a log directory of another user",
                     [](const ScopedTempDir& tmp) {
                       fs::create_directories(tmp.Join("foreign/velmar"));
                       EXPECT_EQ(0, chown(tmp.Join("foreign/velmar").c_str(), 65534, 65534));
                       return tmp.Join("foreign");
                     },
                     "", true});
  } else {
    std::printf("skipped: a log directory of another user needs root to chown one\n");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(stick_);
    Dir("stick");
    WriteFile(stick_ + "/own.txt", "own");
    WriteFile(work_ + "/a.txt", "a");
    WriteFile(work_ + "/b.txt", "b");
    std::string state = c.arrange(tmp_);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    ProgramRun run = Sync({"--quiet"});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ("a", ReadFile(stick_ + "/a.txt"));
    EXPECT_EQ("b", ReadFile(stick_ + "/b.txt"));
    std::vector<std::string> errors = Lines(run.err);
    ASSERT_EQ(1u, errors.size()) << run.err;
    std::string why = c.directory_refused
                          ? state + "/velmar: not this user's own directory, or writable by others"
                          : c.call;
    EXPECT_EQ(0u, errors[0].find("velmar-cli: cannot write the run log " + state +
                                 "/velmar/velmar.log: " + why))
        << errors[0];
  }
  EXPECT_TRUE(fs::is_empty(tmp_.Join("their-dir"))) << "nothing written through the link";
  EXPECT_EQ("theirs", ReadFile(tmp_.Join("elsewhere"))) << "the link was not followed";
}

TEST_F(Preview, CopyThatFailsCountsOnceAsFailed) {
  // Read-only recipient files, older than the sender's: the copies are
  // decided and staged, and fail only when they would land.
  for (int i = 0; i < 3; ++i) {
    std::string name = "/r" + std::to_string(i) + ".txt";
    WriteFile(work_ + name, "new");
    WriteFile(stick_ + name, "old");
    SetMtime(stick_ + name, 900000000);
    chmod((stick_ + name).c_str(), 0444);
  }
  WriteFile(work_ + "/fresh.txt", "fresh");
  ProgramRun run = Sync({"--quiet", "--verbose"});
  EXPECT_EQ(3, run.status);
  EXPECT_EQ("old", ReadFile(stick_ + "/r0.txt"));
  EXPECT_EQ("fresh", ReadFile(stick_ + "/fresh.txt"));
  Counts expected;
  expected.created = 1;
  expected.failed = 3;
  EXPECT_EQ(expected, ParseSummary(Lines(run.out).back()));
}

TEST_F(Preview, SummaryInGerman) {
  setenv("LANG", "de_DE.UTF-8", 1);
  WriteFile(work_ + "/a.txt", "a");
  ProgramRun run = Sync({"--quiet"});
  ASSERT_EQ(0, run.status);
  EXPECT_TRUE(std::regex_match(
      Lines(run.out).back(), std::regex("Zusammenfassung: 1 angelegt, 0 überschrieben, 0 "
                                        "behalten, 0 abgelehnt, 0 fehlgeschlagen in \\d+,\\d s, 1 B"
                                        "(, \\d+(,\\d)? [KMGT]?i?B/s)?\\.")))
      << Lines(run.out).back();
  ProgramRun preview = Sync({"--dry-run"});
  EXPECT_EQ("Vorschau: 0 anzulegen, 0 zu überschreiben, 1 zu behalten.", Lines(preview.out).back());
}

TEST_F(Preview, ProgressOnlyOnATerminal) {
  for (int i = 0; i < 20; ++i) WriteFile(work_ + "/f" + std::to_string(i), "x");
  ProgramRun piped = Sync({"--quiet"});
  ASSERT_EQ(0, piped.status);
  EXPECT_EQ("", piped.err) << "nothing of the progress reaches a file";

  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) to make a terminal";
  auto under_terminal = [&](std::vector<std::string> words) {
    std::string line;
    for (const std::string& word : Command(words)) line += "'" + word + "' ";
    return RunProgram({"/usr/bin/script", "-qec", line, "/dev/null"}, "", tmp_.path());
  };
  fs::remove_all(stick_);
  Dir("stick");
  WriteFile(stick_ + "/own.txt", "own");
  ProgramRun shown = under_terminal({"--quiet"});
  ASSERT_EQ(0, shown.status) << shown.out;
  EXPECT_TRUE(std::regex_search(shown.out, std::regex("\r\\d+/20 files, \\d+ B"))) << shown.out;
  EXPECT_NE(std::string::npos, shown.out.find("\r\033[K")) << "the line is taken off at the end";

  fs::remove_all(stick_);
  Dir("stick");
  WriteFile(stick_ + "/own.txt", "own");
  ProgramRun off = under_terminal({"--quiet", "--no-progress"});
  ASSERT_EQ(0, off.status);
  EXPECT_EQ(std::string::npos, off.out.find("files,")) << off.out;
}

}  // namespace

namespace {

/// The bytes an escaped field stands for, read as velmar-cli(1) says: \\ \t
/// \n \r and \xHH; nullopt for anything else after a backslash.
std::optional<std::string> Unescape(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      text += field[i];
      continue;
    }
    if (++i == field.size()) return std::nullopt;
    switch (field[i]) {
      case '\\':
        text += '\\';
        break;
      case 't':
        text += '\t';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case 'x':
        if (i + 2 >= field.size()) return std::nullopt;
        text += static_cast<char>(std::stoi(std::string(field.substr(i + 1, 2)), nullptr, 16));
        i += 2;
        break;
      default:
        return std::nullopt;
    }
  }
  return text;
}

/// The path of each per-file line with `action`, unescaped; every line of
/// `text` must be a per-file line or one of the run's own lines.
std::multiset<std::string> PathsOf(const std::string& text, const std::string& action) {
  std::multiset<std::string> paths;
  for (const std::string& line : Lines(text)) {
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string head = line.substr(0, tab);
    if (head.substr(0, head.find(' ')) != action) continue;
    std::string rest = line.substr(tab + 1);
    std::optional<std::string> path = Unescape(rest.substr(0, rest.find('\t')));
    EXPECT_TRUE(path) << line;
    if (path) paths.insert(*path);
  }
  return paths;
}

}  // namespace

// A name with any control byte, a backslash or bytes that are no UTF-8 is
// escaped in the preview, the --verbose lines, the run log and the left-out
// lines, so that no name makes a line of its own, and a small parser reads
// every name back exactly.
TEST_F(Preview, EscapedNamesReadBackExactly) {
  std::multiset<std::string> names;
  for (int c = 1; c < 0x20; ++c) names.insert("c" + std::string(1, static_cast<char>(c)) + "x");
  names.insert("del\x7f");
  names.insert("back\\slash\\x41");
  names.insert("bad \xff\xfe utf-8, cut \xc3");
  names.insert("\xc3\xa4 stays");
  names.insert("notes\ndelete\tplan.txt");
  for (const std::string& name : names) WriteFile(work_ + "/" + name, "s");
  std::multiset<std::string> fifos = {"fifo\n\tname", "fifo\\\x01 \xfe"};
  for (const std::string& name : fifos) ASSERT_EQ(0, mkfifo((work_ + "/" + name).c_str(), 0644));

  ProgramRun preview = Sync({"--quiet", "--dry-run"});
  ProgramRun run = Sync({"--quiet", "--yes", "--verbose"});
  EXPECT_EQ(0, run.status) << run.err;
  for (const std::string& name : names) EXPECT_EQ("s", ReadFile(stick_ + "/" + name));
  std::string log = Log();
  std::string block = log.substr(log.rfind("\n--- ") + 1);
  struct Where {
    const char* what;
    const std::string& text;
  } places[] = {{"preview", preview.out}, {"verbose", run.out}, {"log", block}};
  for (const Where& place : places) {
    EXPECT_EQ(names, PathsOf(place.text, "create")) << place.what << "\n" << place.text;
    EXPECT_EQ(fifos, PathsOf(place.text, "leave-out")) << place.what;
    EXPECT_TRUE(PathsOf(place.text, "delete").empty()) << place.what << ": no forged line";
  }
  std::multiset<std::string> left_out;
  for (const std::string& line : Lines(run.err)) {
    const std::string start = "velmar-cli: left out '";
    ASSERT_EQ(0u, line.find(start)) << line;
    std::size_t end = line.rfind("': ");
    std::optional<std::string> name = Unescape(line.substr(start.size(), end - start.size()));
    ASSERT_TRUE(name) << line;
    left_out.insert(*name);
  }
  EXPECT_EQ(fifos, left_out) << run.err;
}

// The preview makes the run's checks that need no write: a read-only target
// and, for a user who is not root, a directory that takes no new entry show
// as "fail" with the reason, and the run then fails on just those.
TEST_F(Preview, ForeseesWhatTheRunWouldFailOn) {
  WriteFile(work_ + "/r.txt", "new");
  WriteFile(stick_ + "/r.txt", "old");
  SetMtime(stick_ + "/r.txt", 900000000);
  chmod((stick_ + "/r.txt").c_str(), 0444);
  WriteFile(work_ + "/fine.txt", "fine");
  std::set<std::string> failing = {"r.txt"};
  if (geteuid() != 0) {
    WriteFile(work_ + "/closed/n.txt", "n");
    Dir("stick/closed");
    chmod((stick_ + "/closed").c_str(), 0555);
    failing.insert("closed/n.txt");
  } else {
    std::printf("skipped: a directory that takes no new entry (root may write into any)\n");
  }
  ProgramRun preview = Sync({"--quiet", "--dry-run"});
  std::set<std::string> foreseen;
  for (const std::string& line : Lines(preview.out)) {
    if (line.rfind("fail (", 0) != 0) continue;
    EXPECT_NE(std::string::npos, line.find("read-only") + line.find("faccessat") + 1) << line;
    foreseen.insert(line.substr(line.find('\t') + 1,
                                line.find('\t', line.find('\t') + 1) - line.find('\t') - 1));
  }
  EXPECT_EQ(failing, foreseen) << preview.out;
  EXPECT_NE(std::string::npos,
            Lines(preview.out).back().find(std::to_string(failing.size()) + " cannot be copied"))
      << preview.out;
  ProgramRun run = Sync({"--quiet"});
  EXPECT_EQ(3, run.status);
  std::set<std::string> failed;
  for (const std::string& line : Lines(run.err)) {
    const std::string start = "velmar-cli: cannot copy '";
    if (line.rfind(start, 0) != 0) continue;
    failed.insert(line.substr(start.size(), line.find("': ") - start.size()));
  }
  EXPECT_EQ(failing, failed) << run.err;
  chmod((stick_ + "/closed").c_str(), 0755);
}

namespace {

using Json = nlohmann::json;

/// Each line of `text` parsed; a line that is no JSON object fails the test.
std::vector<Json> JsonLines(const std::string& text) {
  std::vector<Json> objects;
  for (const std::string& line : Lines(text)) {
    Json object = Json::parse(line, nullptr, false);
    EXPECT_TRUE(object.is_object()) << line;
    if (!object.is_object()) continue;
    EXPECT_EQ(1, object.value("version", 0)) << line;
    objects.push_back(object);
  }
  return objects;
}

/// A path's bytes: "path_bytes" where the name is no UTF-8, else "path".
std::string JsonPath(const Json& object) {
  if (!object.contains("path_bytes")) return object.at("path").get<std::string>();
  std::string hex = object.at("path_bytes").get<std::string>();
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

/// "ACTION TAB PATH" of every file, left-out and failure object.
std::multiset<std::string> JsonActions(const std::vector<Json>& objects) {
  std::multiset<std::string> actions;
  for (const Json& object : objects) {
    std::string type = object.at("type");
    if (type == "summary") continue;
    std::string action = type == "left_out"  ? "leave-out"
                         : type == "failure" ? "fail"
                                             : object.at("action").get<std::string>();
    actions.insert(action + "\t" + JsonPath(object));
  }
  return actions;
}

/// "ACTION TAB PATH" of every per-file line, the path unescaped.
std::multiset<std::string> PlainActions(const std::string& text) {
  std::multiset<std::string> actions;
  for (const std::string& line : FileLines(text)) {
    std::size_t tab = line.find('\t');
    std::string rest = line.substr(tab + 1);
    std::optional<std::string> path = Unescape(rest.substr(0, rest.find('\t')));
    EXPECT_TRUE(path) << line;
    actions.insert(line.substr(0, line.find_first_of(" \t")) + "\t" + path.value_or(""));
  }
  return actions;
}

Counts JsonCounts(const Json& summary) {
  const Json& c = summary.at("counts");
  return {c.at("created"),  c.at("overwritten"), c.at("kept"),
          c.at("declined"), c.at("failed"),      c.at("deleted")};
}

/// The counts of a preview line.
Counts ParsePreview(const std::string& line) {
  static const std::regex kPreview(
      "Preview: (\\d+) to create, (\\d+) to overwrite, (\\d+) to keep(, (\\d+) declined)?"
      "(, (\\d+) cannot be copied)?(, (\\d+) to delete)?.*");
  return MatchCounts(line, kPreview, {1, 2, 3, 5, 7, 9});
}

}  // namespace

// --json in every mode: each line of both outputs is one object (a name
// with a line feed stays on its line, one that is no UTF-8 reads back from
// "path_bytes"); the preview's objects are the plain preview's lines, the
// run's objects what the plain run lists, its counts the plain summary's,
// and the trees are the same after either.
TEST_F(Preview, JsonRunMatchesThePlainRunThePreviewAndTheTrees) {
  struct Case {
    const char* mode;
    bool empty_recipient;  ///< the copy-all offer
  };
  const Case cases[] = {{"datetime", false},       {"filesize", false}, {"copyall", false},
                        {"delete-copyall", false}, {"mirror", false},   {"datetime", true}};
  unsigned seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.empty_recipient ? ", empty recipient" : ""));
    auto make_trees = [&] {
      FreshTrees(seed, c.empty_recipient);
      for (const char* name : {"/line\nfeed.txt", "/latin\xe9.txt"}) {
        WriteFile(work_ + name, name);
        SetMtime(work_ + name, 1600000000);
      }
      fs::create_symlink(work_ + "/a", work_ + "/linked");
    };
    std::vector<std::string> mode = {"--mode", c.mode, "--quiet", "--yes"};
    auto with = [&](std::vector<std::string> more) {
      more.insert(more.begin(), mode.begin(), mode.end());
      return more;
    };

    make_trees();
    ProgramRun preview = Sync(with({"--dry-run"}));
    ProgramRun json_preview = Sync(with({"--dry-run", "--json"}));
    ASSERT_EQ(preview.status, json_preview.status) << json_preview.err;
    std::vector<Json> planned = JsonLines(json_preview.out);
    JsonLines(json_preview.err);
    ASSERT_FALSE(planned.empty());
    EXPECT_EQ(PlainActions(preview.out), JsonActions(planned));
    EXPECT_EQ("summary", planned.back().at("type"));
    EXPECT_EQ(true, planned.back().at("dry_run"));
    EXPECT_EQ(ParsePreview(Lines(preview.out).back()), JsonCounts(planned.back()));

    ProgramRun json_run = Sync(with({"--json"}));
    std::vector<Json> done = JsonLines(json_run.out);
    for (const Json& message : JsonLines(json_run.err))
      EXPECT_NE(std::string::npos, std::string("message answer").find(message.at("type")));
    auto sender_after = Listing(work_);
    auto recipient_after = Listing(stick_);
    ASSERT_FALSE(done.empty());
    const Json& summary = done.back();
    EXPECT_EQ("summary", summary.at("type"));
    EXPECT_EQ(json_run.status, summary.at("exit_status"));
    {
      std::multiset<std::string> a = JsonActions(planned), b = JsonActions(done);
      // A dry run starts no copy program, and so hears nothing of what the
      // program would leave out; the plain preview does not list it either.
      bool copy_program = c.empty_recipient || std::string(c.mode) == "delete-copyall";
      if (copy_program)
        std::erase_if(b, [](const std::string& a) { return a.starts_with("leave-out\t"); });
      std::vector<std::string> only_planned, only_done;
      std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_planned));
      std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_done));
      EXPECT_TRUE(only_planned.empty() && only_done.empty())
          << "the run does what it previewed; planned only: "
          << ::testing::PrintToString(only_planned)
          << "; done only: " << ::testing::PrintToString(only_done);
    }
    // Against the trees: what was copied is the sender's; what was deleted is gone.
    Counts objects;
    for (const Json& object : done) {
      if (object.at("type") != "file") continue;
      std::string action = object.at("action");
      std::string path = JsonPath(object);
      objects.created += action == "create";
      objects.overwritten += action == "overwrite";
      objects.deleted += action == "delete";
      if (action == "create" || action == "overwrite") {
        ASSERT_TRUE(recipient_after.count(path)) << path;
        EXPECT_EQ(sender_after.at(path), recipient_after.at(path)) << path;
        EXPECT_EQ(fs::file_size(work_ + "/" + path), object.at("size").get<std::uintmax_t>());
        EXPECT_TRUE(std::regex_match(object.at("mtime").get<std::string>(),
                                     std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d"
                                                "[+-]\\d\\d:\\d\\d")))
            << object.dump();
      }
      if (action == "delete" && std::string(c.mode) == "mirror") {
        EXPECT_FALSE(recipient_after.count(path)) << path;
      }
    }
    Counts counted = JsonCounts(summary);
    EXPECT_EQ(objects.created, counted.created);
    EXPECT_EQ(objects.overwritten, counted.overwritten);
    EXPECT_EQ(objects.deleted, counted.deleted);

    make_trees();
    ProgramRun plain = Sync(with({"--verbose"}));
    EXPECT_EQ(json_run.status, plain.status);
    EXPECT_EQ(PlainActions(plain.out), JsonActions(done));
    EXPECT_EQ(ParseSummary(Lines(plain.out).back()), counted);
    EXPECT_EQ(recipient_after, Listing(stick_));
    ++seed;
  }
}

// Absolute paths in place of entry names, as rsync takes them: the same
// run, line for line, as the same directories named in setup.def; no
// setup.def is needed for two paths; the path is checked as an entry is.
TEST_F(Preview, PathsGiveTheSameRunAsTheirEntries) {
  std::string cli = platform::ProgramDirectory() + "/velmar-cli";
  struct Case {
    std::vector<std::string> options;
    bool empty_recipient;
  };
  const Case cases[] = {{{"--quiet", "-v"}, false},
                        {{"--mode", "mirror", "--batch", "-v"}, false},
                        {{"--quiet", "-n"}, false},
                        {{"--batch", "-v"}, true}};
  unsigned seed = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options) + (c.empty_recipient ? ", empty" : ""));
    auto make_trees = [&] { FreshTrees(seed, c.empty_recipient); };
    make_trees();
    ProgramRun named = Sync(c.options);
    auto named_trees = Listing(stick_);

    std::vector<std::string> by_path = {cli, "sync", work_, stick_ + "/"};
    by_path.insert(by_path.end(), c.options.begin(), c.options.end());
    for (const std::vector<std::string>& words :
         {by_path, std::vector<std::string>{cli, "--setup", tmp_.Join("setup.def"), "sync", "Work",
                                            stick_}}) {
      make_trees();
      std::vector<std::string> command = words;
      if (command.size() == 6) command.insert(command.end(), c.options.begin(), c.options.end());
      // Two paths read no setup.def at all.
      ProgramRun run = RunProgram(command, "", tmp_.path());
      EXPECT_EQ(named.status, run.status) << run.out << run.err;
      EXPECT_EQ(PlainActions(named.out), PlainActions(run.out));
      // The closing line without its time and rate.
      auto counts = [](const std::string& out) {
        return std::regex_replace(Lines(out).back(), std::regex(" in [0-9.]+ s.*"), "");
      };
      EXPECT_EQ(counts(named.out), counts(run.out));
      EXPECT_EQ(named_trees, Listing(stick_));
    }
    ++seed;
  }

  // The checks of an entry: a path that is not there stops the run with its message.
  ProgramRun missing = RunProgram({cli, "sync", work_, tmp_.Join("nowhere")}, "", tmp_.path());
  EXPECT_EQ(1, missing.status);
  EXPECT_NE(std::string::npos, missing.out.find("Cannot find path: " + tmp_.Join("nowhere") + " !"))
      << missing.out;
  ProgramRun same = RunProgram({cli, "sync", work_, work_ + "//"}, "", tmp_.path());
  EXPECT_EQ(1, same.status);
  EXPECT_NE(std::string::npos, same.out.find("Sender == Recipient")) << same.out;
}

// The letters sync takes, on the real program: each reads as its long form.
TEST_F(Preview, SyncsShortOptionsAreItsLongOnes) {
  RandomTrees(300);
  EXPECT_EQ(Sync({"--dry-run", "--verbose", "--quiet"}).out, Sync({"-nvq"}).out);
  EXPECT_EQ(Sync({"--dry-run", "--checksum"}).out, Sync({"-cn"}).out);
  ProgramRun itemized = Sync({"-ni"});
  EXPECT_EQ(FileLines(itemized.out), Lines(itemized.out)) << "nothing but the per-file lines";
  EXPECT_EQ(2, Sync({"-nx"}).status);
}

TEST_F(Preview, LogFileAndNoLog) {
  WriteFile(work_ + "/a.txt", "a");
  ASSERT_EQ(0, Sync({"--quiet", "--no-log"}).status);
  EXPECT_FALSE(Exists(tmp_.Join("state/velmar/velmar.log"))) << "--no-log writes no log";
  std::string chosen = Dir("private/logs") + "/sync.log";
  chmod(tmp_.Join("private").c_str(), 0700);
  ASSERT_EQ(0, Sync({"--quiet", "--log-file", chosen}).status);
  EXPECT_EQ(0u, ReadFile(chosen).find("--- ")) << "the block goes to the file given";
  EXPECT_NE(std::string::npos, ReadFile(chosen).find("\nsender: Work "));
  EXPECT_FALSE(Exists(tmp_.Join("state/velmar/velmar.log")));
  ProgramRun both = Sync({"--log-file", chosen, "--no-log"});
  EXPECT_EQ(2, both.status);
  EXPECT_NE(std::string::npos, both.err.find("--log-file and --no-log exclude each other"));
}

// --moves --json: a move's object names both paths, a non-UTF-8 one by its
// bytes, and the summary counts it.
TEST_F(Preview, JsonNamesAMoveByBothPaths) {
  fs::create_directories(work_ + "/new");
  WriteFile(work_ + "/new/a.txt", "moved bytes");
  WriteFile(stick_ + "/old\xe9.txt", "moved bytes");
  for (const std::string& path : {work_ + "/new/a.txt", stick_ + "/old\xe9.txt"})
    SetMtime(path, 1600000000);
  ProgramRun run = Sync({"--mode", "mirror", "--quiet", "--yes", "--moves", "--json"});
  ASSERT_EQ(0, run.status) << run.err;
  std::vector<Json> objects = JsonLines(run.out);
  // The move, the removal of the recipient's own file, the summary.
  ASSERT_EQ(3u, objects.size()) << run.out;
  EXPECT_EQ("move", objects[0].at("action"));
  EXPECT_EQ("new/a.txt", JsonPath(objects[0]));
  // As "path", the text replaces what is no UTF-8; the bytes tell it all.
  EXPECT_EQ("old\xef\xbf\xbd.txt", objects[0].at("from").get<std::string>());
  EXPECT_EQ("6f6c64e92e747874", objects[0].at("from_bytes"));
  EXPECT_EQ(1, objects.back().at("counts").at("moved"));
  EXPECT_EQ(0, objects.back().at("counts").at("created"));
  EXPECT_EQ("moved bytes", ReadFile(stick_ + "/new/a.txt"));
  EXPECT_FALSE(fs::exists(stick_ + "/old\xe9.txt"));
}
