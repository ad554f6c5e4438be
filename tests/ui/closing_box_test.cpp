// The window's closing box of each way a run ends: the message, then the
// run's counts, in both languages; and the run log that lists the entries
// left out, opened from the box.

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>

#include "engine/kept_versions.h"
#include "tests/ui/app_runner.h"
#include "tests/ui/prompt_hook.h"
#include "ui/app.h"
#include "ui/text_viewer.h"

namespace {

/// Records what it was asked to open, and opens nothing.
class RecordingViewer : public TextViewer {
 public:
  // Returns true, so the dialog takes the log as opened and has no failure to deal with.
  bool Show(const std::string& path) override {
    shown.push_back(path);
    return true;
  }
  // Paths in the order of the calls, so a test can check both which file was opened and how often.
  std::vector<std::string> shown;
};

/// Answers the boxes; at the counts box it asks to stop the run first,
/// where a case wants the run stopped.
class ClosingAnswerer : public PromptAnswerer {
 public:
  // Keeps a reference to the app, so the app has to be made first and outlive the answerer.
  ClosingAnswerer(std::deque<int> answers, TPexaApp& app, bool stop_at_counts)
      : PromptAnswerer(std::move(answers)), app_(app), stop_(stop_at_counts) {}

 protected:
  // Runs as a box is about to appear. The stop request goes in before the base class answers the
  // counts box, so it is already there when the run carries on after that box.
  int Enter(wxDialog* dialog) override {
    BoxRecord record = RecordOf(dialog);
    // The box is known by how its text begins, in English or German; a change to either wording
    // would leave the run unstopped.
    bool counts =
        record.text.find("Search operation") == 0 || record.text.find("Die Such-Operation") == 0;
    if (stop_ && counts) {
      // Cleared before the call, so the request is made once even if another box comes up
      // meanwhile.
      stop_ = false;
      MainDialog(app_).AskToStopRun();
    }
    return PromptAnswerer::Enter(dialog);
  }

 private:
  TPexaApp& app_;
  bool stop_;
};

/// The trees of a case and what its closing box says.
struct Paths {
  std::string sender;
  std::string recipient;
};

// One ending of a run. `prepare` fills the trees before the program starts, `answers` goes to the
// boxes, and `expected` is called after the run, when the versions folder can be looked up.
struct Case {
  const char* name;
  const char* lang;
  std::function<void(const Paths&)> prepare;
  std::deque<int> answers;
  bool stop_at_counts;
  /// The closing box's text, its time masked; the versions folder of the
  /// run is given where one was made.
  std::function<std::string(const Paths&, const std::string& versions)> expected;
};

// Gives one file for each of three outcomes: a.txt is missing at the recipient and gets created,
// b.txt is older there and gets overwritten, c.txt is the same on both sides and is kept. Copying
// a.txt and b.txt moves 4 + 4 = 8 bytes, the figure in the expected texts.
void Changed(const Paths& p) {
  WriteFile(p.sender + "/a.txt", "new\n");
  WriteFile(p.sender + "/b.txt", "new\n");
  WriteFile(p.recipient + "/b.txt", "old\n");
  SetMtime(p.recipient + "/b.txt", 1600000000);
  WriteFile(p.sender + "/c.txt", "same\n");
  WriteFile(p.recipient + "/c.txt", "same\n");
  // Same content is not enough here: the two copies were written at different moments, so their
  // times are made equal as well.
  SetMtime(p.sender + "/c.txt", 1600000000);
  SetMtime(p.recipient + "/c.txt", 1600000000);
}

// Spelled out in full as the German counterpart of EnglishCounts, for the result of Changed: 1
// created, 1 overwritten, 1 kept, 8 B. The # stands where TimeMasked replaces the time.
const std::string kGermanCounts =
    "\n\nAngelegte Dateien\t=    1,\nÜberschriebene Dateien\t=    1,\nBehaltene Dateien\t=    "
    "1,\nAbgelehnte Dateien\t=    0,\nFehlgeschlagen\t=    0,\nGelöschte Dateien\t=    "
    "0,\nAusgelassene Einträge\t=    0,\nAls Version aufgehoben\t=    0,\nKopiert\t= 8 B in # s.";

// Takes the last run listed. Each case starts with fresh trees, so the run under test is the one
// that can be there. Without kept versions, or when listing fails, the result is empty, which
// suits the cases that ignore it.
std::string VersionsFolder(const std::string& recipient) {
  std::vector<KeptRun> runs;
  std::string err;
  if (!ListKeptVersions(recipient, &runs, &err) || runs.empty()) return {};
  return recipient + "/.velmar-versions/" + runs.back().name;
}

}  // namespace

// Each case runs the whole program on its own trees and compares the last box with the text for
// that ending. The run is quiet, so changed files bring up no prompts of their own.
TEST(ClosingBox, EveryEndingSaysWhatTheRunDid) {
  std::vector<Case> cases = {
      {"normal",
       "en_GB.UTF-8",
       Changed,
       {},
       false,
       [](const Paths&, const std::string&) {
         return "Synchronize directories successful completed!\n\nFiles created\t=    1,\nFiles "
                "overwritten\t=    1,\nFiles kept\t=    1,\nFiles declined\t=    0,\nFailed\t=    "
                "0,\nFiles deleted\t=    0,\nEntries left out\t=    0,\nKept as versions\t=    "
                "0,\nCopied\t= 8 B in # s.";
       }},
      {"normal",
       "de_AT.UTF-8",
       Changed,
       {},
       false,
       [](const Paths&, const std::string&) {
         return "Der Abgleich der Verzeichnisse ist erfolgreich beendet!" + kGermanCounts;
       }},
      {"stopped",
       "en_GB.UTF-8",
       Changed,
       {wxID_OK},
       true,
       [](const Paths&, const std::string&) {
         return "Synchronize directories was stopped!\n0 files were copied, 0 files could not "
                "be copied." +
                EnglishCounts({});
       }},
      {"failed",
       "de_AT.UTF-8",
       [](const Paths& p) {
         Changed(p);
         // The read-only b.txt cannot be overwritten and counts as failed. The run goes on with
         // the rest, so the box shows 1 created, 1 kept, 1 failed and just the 4 bytes of a.txt.
         chmod((p.recipient + "/b.txt").c_str(), 0444);
       },
       {},
       false,
       [](const Paths& p, const std::string&) {
         return "Der Abgleich der Verzeichnisse ist beendet, aber 1 Dateien konnten nicht "
                "kopiert werden!\nErste Datei: " +
                p.sender +
                "/b.txt\n\nAngelegte Dateien\t=    1,\nÜberschriebene Dateien\t=    "
                "0,\nBehaltene Dateien\t=    1,\nAbgelehnte Dateien\t=    0,\nFehlgeschlagen\t=  "
                "  1,\nGelöschte Dateien\t=    0,\nAusgelassene Einträge\t=    0,\nAls Version "
                "aufgehoben\t=    0,\nKopiert\t= 4 B in # s.";
       }},
      {"versions",
       "en_GB.UTF-8",
       [](const Paths& p) {
         Changed(p);
         std::string err;
         // A failure here leaves only this lambda; the case still runs and then fails on its text
         // too.
         ASSERT_TRUE(TurnVersionsOn(p.recipient, /*mirror=*/false, &err)) << err;
       },
       {},
       false,
       [](const Paths&, const std::string& versions) {
         // The last count is 1 because the recipient's old b.txt is put aside before it is
         // overwritten; a.txt had no earlier copy to keep.
         return "Synchronize directories successful completed!\n1 file(s) kept as versions in " +
                versions + EnglishCounts({1, 1, 1, 0, 0, 0, 0, 1}, "8 B");
       }},
      {"mirror",
       "de_AT.UTF-8",
       [](const Paths& p) {
         Changed(p);
         // Exists at the recipient alone, so the mirror run removes it. Together with the
         // overwritten b.txt that makes 2 kept versions, against 1 deleted file.
         WriteFile(p.recipient + "/gone.txt", "gone\n");
         std::string err;
         ASSERT_TRUE(TurnVersionsOn(p.recipient, /*mirror=*/true, &err)) << err;
       },
       {wxID_OK},
       false,
       [](const Paths&, const std::string& versions) {
         return "Der Abgleich der Verzeichnisse ist erfolgreich beendet!\n1 Datei(en) des "
                "Empfängers entfernt.\n2 Datei(en) als Versionen aufgehoben in " +
                versions +
                "\n\nAngelegte Dateien\t=    1,\nÜberschriebene Dateien\t=    1,\nBehaltene "
                "Dateien\t=    1,\nAbgelehnte Dateien\t=    0,\nFehlgeschlagen\t=    "
                "0,\nGelöschte Dateien\t=    1,\nAusgelassene Einträge\t=    0,\nAls Version "
                "aufgehoben\t=    2,\nKopiert\t= 8 B in # s.";
       }},
      {"nothing to copy",
       "en_GB.UTF-8",
       [](const Paths& p) { WriteFile(p.recipient + "/b.txt", "old\n"); },
       {},
       false,
       [](const Paths&, const std::string&) {
         return "0 files to copy from sender! Exit." + EnglishCounts({});
       }},
  };
  for (const Case& c : cases) {
    // The language is part of the trace because two cases share the name "normal".
    SCOPED_TRACE(std::string(c.name) + " " + c.lang);
    Desk desk(c.lang);
    Paths paths{desk.Join("sender"), desk.Join("recipient")};
    // Writing and removing a file leaves an empty sender directory behind. The "nothing to copy"
    // case needs it, since its `prepare` writes only to the recipient.
    WriteFile(paths.sender + "/.keep-dir", "");
    std::remove((paths.sender + "/.keep-dir").c_str());
    c.prepare(paths);
    desk.WriteSetup("Sender=" + paths.sender + "\nRecipient=" + paths.recipient + "\n");
    TPexaApp app;
    ClosingAnswerer answerer(c.answers, app, c.stop_at_counts);
    int status = RunProgram(app, [&](TPexaDlgClient& dialog) {
      ChooseSenderAndRecipient(dialog, true);
      Click(dialog, res::kStartButton);
      // A run that leaves the dialog open ends the program here.
      if (dialog.GetHandle()) dialog.CmCancel();
    });
    EXPECT_EQ(0, status);
    // Fatal, since back() on an empty list is undefined.
    ASSERT_FALSE(answerer.boxes.empty());
    const BoxRecord& closing = answerer.boxes.back();
    // The versions folder is named by the run itself, so it can be looked up only now.
    EXPECT_EQ(c.expected(paths, VersionsFolder(paths.recipient)), TimeMasked(closing.text));
    // OK alone: with no entries left out the box offers no button for the run log.
    EXPECT_EQ(std::vector<std::string>{"OK"}, closing.buttons);
  }
}

TEST(ClosingBox, EntriesLeftOutAreCountedAndTheBoxOpensTheirList) {
  for (const char* lang : {"en_GB.UTF-8", "de_AT.UTF-8"}) {
    SCOPED_TRACE(lang);
    Desk desk(lang);
    std::string sender = desk.Join("sender");
    std::string recipient = desk.Join("recipient");
    WriteFile(sender + "/a.txt", "new\n");
    WriteFile(recipient + "/b.txt", "old\n");
    // A named pipe is no regular file, so the run leaves it out and counts it instead of copying
    // it.
    ASSERT_EQ(0, mkfifo((sender + "/pipe").c_str(), 0600));
    desk.WriteSetup("Sender=" + sender + "\nRecipient=" + recipient + "\n");
    TPexaApp app;
    RecordingViewer viewer;
    // The box's own button.
    PromptAnswerer answerer({wxID_HELP});
    std::string log;
    int status = RunProgram(app, [&](TPexaDlgClient& dialog) {
      // Set before the start, so that the box's button reaches the recorder and no real viewer
      // opens.
      dialog.SetTextViewer(&viewer);
      // Asked for while the dialog is running; the path is needed after the program has ended, for
      // the expected text and to read the log.
      log = dialog.RunLogPath();
      ChooseSenderAndRecipient(dialog, true);
      Click(dialog, res::kStartButton);
    });
    EXPECT_EQ(0, status);
    ASSERT_EQ(2u, answerer.boxes.size());
    const BoxRecord& closing = answerer.boxes[1];
    bool english = std::string(lang) == "en_GB.UTF-8";
    // a.txt is the one file created, 4 B, and the pipe is the 1 in the seventh count. b.txt exists
    // only at the recipient and, without mirroring, appears in no count.
    std::string expected =
        english ? "Synchronize directories successful completed!" +
                      EnglishCounts({1, 0, 0, 0, 0, 0, 1}, "4 B") +
                      "\n\n1 entries were left out; they are listed in the run log:\n" + log
                : "Der Abgleich der Verzeichnisse ist erfolgreich beendet!\n\nAngelegte "
                  "Dateien\t=    1,\nÜberschriebene Dateien\t=    0,\nBehaltene Dateien\t=    "
                  "0,\nAbgelehnte Dateien\t=    0,\nFehlgeschlagen\t=    0,\nGelöschte "
                  "Dateien\t=    0,\nAusgelassene Einträge\t=    1,\nAls Version aufgehoben\t=   "
                  " 0,\nKopiert\t= 4 B in # s.\n\n1 Einträge wurden ausgelassen; die Liste steht "
                  "im Protokoll:\n" +
                      log;
    EXPECT_EQ(expected, TimeMasked(closing.text));
    EXPECT_EQ((std::vector<std::string>{"OK", english ? "Run log" : "Protokoll"}), closing.buttons);
    // Exactly one entry: the button opened the log once, and it was the file named in the box.
    EXPECT_EQ(std::vector<std::string>{log}, viewer.shown);
    // The log lists what was left out, and its time is the work's.
    std::string text = ReadFile(log);
    EXPECT_NE(std::string::npos, text.find("pipe")) << text;
  }
}

TEST(ClosingBox, TheRunLogTimesTheWorkNotTheBox) {
  Desk desk("en_GB.UTF-8");
  Paths paths{desk.Join("sender"), desk.Join("recipient")};
  Changed(paths);
  desk.WriteSetup("Sender=" + paths.sender + "\nRecipient=" + paths.recipient + "\n");
  TPexaApp app;
  // The user reads the closing box for a while before OK.
  class SlowReader : public PromptAnswerer {
   protected:
    int Enter(wxDialog* dialog) override {
      // "successful" occurs in the closing box but not in the counts box, so the delay falls after
      // the work is done.
      if (RecordOf(dialog).text.find("successful") != std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      return PromptAnswerer::Enter(dialog);
    }
  } answerer;
  std::string log;
  int status = RunProgram(app, [&](TPexaDlgClient& dialog) {
    log = dialog.RunLogPath();
    ChooseSenderAndRecipient(dialog, true);
    Click(dialog, res::kStartButton);
  });
  EXPECT_EQ(0, status);
  ASSERT_EQ(2u, answerer.boxes.size());
  std::string text = ReadFile(log);
  // Searches from the end, so the last summary in the log is the one read. The counts are those of
  // Changed.
  std::size_t at =
      text.rfind("Summary: 1 created, 1 overwritten, 1 kept, 0 declined, 0 failed in ");
  ASSERT_NE(std::string::npos, at) << text;
  double seconds = 99;
  // The search finds the " in " that ends the matched text, and 4 skips its characters: from
  // "failed in 0.1 s" sscanf reads 0.1.
  ASSERT_EQ(1, std::sscanf(text.c_str() + text.find(" in ", at) + 4, "%lf", &seconds)) << text;
  // The box was held open for 1.5 s, so a clock that ran until OK would show at least that much.
  EXPECT_LT(seconds, 1.5) << text;
  // The closing box says the same time as the log.
  char shown[16];
  // Rebuilt with one decimal as the box prints it: 0.1 becomes "in 0.1 s.".
  std::snprintf(shown, sizeof shown, "in %.1f s.", seconds);
  EXPECT_NE(std::string::npos, answerer.boxes[1].text.find(shown)) << answerer.boxes[1].text;
}
