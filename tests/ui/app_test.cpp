// The application shell: its frame, title and icon, how it starts and how it ends.
#include "ui/app.h"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/frame.h>

#include "tests/ui/app_runner.h"
#include "tests/ui/prompt_hook.h"

namespace {

// Tied to Trees: new.txt and changed.txt at the sender, changed.txt alone at the recipient.
// Another file in either tree changes these numbers.
constexpr char kCounts[] =
    "Search operation is completed !\n\nNumber of sender files\t=    2,\n"
    "Number of recipient files\t=    1.";
const std::string kDone = "Synchronize directories successful completed!";

// A sender with two files, one of them newer than the recipient's copy.
struct Trees {
  // Needs a Desk that outlives it, since both trees lie in the Desk's directory. The setup names
  // its entries "Sender" and "Recipient", the texts ChooseAndStart selects. The sender's files
  // hold 4 and 7 bytes, which gives the 11 B of a run that copies both.
  explicit Trees(const Desk& desk)
      : sender(desk.Join("sender")), recipient(desk.Join("recipient")) {
    WriteFile(sender + "/new.txt", "new\n");
    WriteFile(sender + "/changed.txt", "sender\n");
    WriteFile(recipient + "/changed.txt", "recipient\n");
    // Fixed times put the sender's copy 100,000,000 s ahead; files written one right after the
    // other could otherwise carry nearly the same time.
    SetMtime(sender + "/changed.txt", 1700000000);
    SetMtime(recipient + "/changed.txt", 1600000000);
    desk.WriteSetup("Sender=" + sender + "\nRecipient=" + recipient + "\n");
  }
  std::string sender;
  std::string recipient;
};

// Returns once the run has ended, as Click handles the event on the spot. With `quiet` false the
// prompts for single files come up during this call.
void ChooseAndStart(TPexaDlgClient& dialog, bool quiet) {
  Select(dialog, kSenderList, "Sender");
  Select(dialog, kRecipientList, "Recipient");
  static_cast<wxCheckBox*>(Item(dialog, kQuietBox))->SetValue(quiet);
  Click(dialog, res::kStartButton);
}

}  // namespace

TEST(Program, QuietRunEndsTheProgram) {
  Desk desk("en_GB.UTF-8");
  Trees trees(desk);
  PromptAnswerer answerer;
  TPexaApp app;
  // Starts as true so that the test also fails if the body never gets to set it.
  bool open_after_run = true;
  int status = RunProgram(app, [&](TPexaDlgClient& dialog) {
    ChooseAndStart(dialog, true);
    // The run has closed the dialog; the frame follows once messages flow.
    open_after_run = dialog.GetHandle() != nullptr;
  });
  EXPECT_EQ(0, status);
  EXPECT_FALSE(open_after_run);
  // The dialog object outlives its window, so its result can still be read after Run has returned.
  EXPECT_EQ(kDialogOk, MainDialog(app).GetResult());
  EXPECT_EQ(nullptr, app.GetMainWindow()->GetHandle()) << "the frame has closed";
  // The last field tells whether the box had an owner window. Quiet mode leaves two boxes, the
  // counts before copying and the closing one; new.txt is the one file created and changed.txt the
  // one overwritten.
  std::vector<BoxRecord> expected = {
      {kCounts, "Message", {"OK"}, true},
      {kDone + EnglishCounts({1, 1}, "11 B"), "Message", {"OK"}, true}};
  // Fatal on purpose: the next line indexes the second box.
  ASSERT_EQ(2u, answerer.boxes.size());
  // The time a run takes differs from run to run, so it is masked before the comparison.
  answerer.boxes[1].text = TimeMasked(answerer.boxes[1].text);
  EXPECT_EQ(expected, answerer.boxes);
  EXPECT_EQ("new\n", ReadFile(trees.recipient + "/new.txt"));
  EXPECT_EQ("sender\n", ReadFile(trees.recipient + "/changed.txt"));
  // The run writes its two lists to TEMP and must have removed them by its end.
  EXPECT_FALSE(Exists(desk.temp() + "/liste1.txt"));
  EXPECT_FALSE(Exists(desk.temp() + "/liste2.txt"));
}

TEST(Program, RunAsksPerFileAndTakesTheAnswers) {
  Desk desk("en_GB.UTF-8");
  Trees trees(desk);
  // Cancel both file prompts: nothing is copied, the run still ends.
  PromptAnswerer answerer({wxID_CANCEL, wxID_CANCEL});
  TPexaApp app;
  int status = RunProgram(app, [&](TPexaDlgClient& dialog) { ChooseAndStart(dialog, false); });
  EXPECT_EQ(0, status);
  ASSERT_EQ(4u, answerer.boxes.size());
  EXPECT_EQ(kCounts, answerer.boxes[0].text);
  std::vector<std::string> captions;
  // Box 0 holds the counts and box 3 closes the run, so 1 and 2 are the prompts for the two files.
  for (std::size_t i = 1; i < 3; ++i) {
    captions.push_back(answerer.boxes[i].caption);
    EXPECT_EQ((std::vector<std::string>{"OK", "Cancel"}), answerer.boxes[i].buttons);
  }
  // The prompts follow the order in which the sender's directory is listed, which is not fixed, so
  // the captions are sorted before comparing.
  std::sort(captions.begin(), captions.end());
  EXPECT_EQ(
      (std::vector<std::string>{"File not found! Create ?", "Files are different! Accept copy ?"}),
      captions);
  // The fourth count is the declined files: both prompts were cancelled, so it is 2 and the others
  // stay 0.
  EXPECT_EQ(kDone + EnglishCounts({0, 0, 0, 2}), TimeMasked(answerer.boxes[3].text));
  EXPECT_FALSE(Exists(trees.recipient + "/new.txt"));
  EXPECT_EQ("recipient\n", ReadFile(trees.recipient + "/changed.txt"));
}

TEST(Program, GuardFileEndsTheProgramWithoutARun) {
  Desk desk("en_GB.UTF-8");
  Trees trees(desk);
  WriteFile(desk.Join("sender.lock"), "");
  // Trees has already written a setup.def, so this one repeats both entries and adds the guard: a
  // path, a semicolon, then the message shown when that path exists.
  desk.WriteSetup("Sender=" + trees.sender + "\nRecipient=" + trees.recipient +
                  "\nExSender=" + desk.Join("sender.lock") + ";Sender is locked\n");
  PromptAnswerer answerer;
  TPexaApp app;
  int status = RunProgram(app, [&](TPexaDlgClient& dialog) { ChooseAndStart(dialog, true); });
  EXPECT_EQ(0, status);
  // The start button was clicked, yet the result is that of Cancel, which tells this ending from a
  // finished run.
  EXPECT_EQ(kDialogCancel, MainDialog(app).GetResult());
  std::vector<BoxRecord> expected = {
      {"Sender is locked\n File " + desk.Join("sender.lock") + " exists already.",
       "ExistProofment",
       {"OK"},
       true}};
  // The guard's message is the only box; a counts box here would mean that the directories had
  // been searched.
  EXPECT_EQ(expected, answerer.boxes);
  EXPECT_FALSE(Exists(desk.temp() + "/liste1.txt"));
  EXPECT_FALSE(Exists(trees.recipient + "/new.txt"));
}

TEST(Program, FailedCheckKeepsTheDialogOpen) {
  Desk desk("de_AT.UTF-8");
  Trees trees(desk);
  PromptAnswerer answerer;
  TPexaApp app;
  int status = RunProgram(app, [&](TPexaDlgClient& dialog) {
    Click(dialog, res::kStartButton);
    // A close that was only posted would take effect here, so the checks below see whether the
    // dialog really stays.
    HandleMessages();
    EXPECT_TRUE(dialog.GetHandle());
    EXPECT_TRUE(app.GetMainWindow()->GetHandle());
    // Nothing else ends the program in this test; without it the watchdog would fail the test
    // after 30 s.
    Click(dialog, res::kCancelButton);
  });
  EXPECT_EQ(0, status);
  std::vector<BoxRecord> expected = {
      {"Es wurde keine Absender-Auswahl getroffen!", "FehlerMeldung", {"OK"}, true}};
  EXPECT_EQ(expected, answerer.boxes);
}

TEST(Program, CancelEndsTheProgram) {
  Desk desk("en_GB.UTF-8");
  Trees trees(desk);
  TPexaApp app;
  int status = RunProgram(app, [&](TPexaDlgClient& dialog) { Click(dialog, res::kCancelButton); });
  EXPECT_EQ(0, status);
  EXPECT_EQ(kDialogCancel, MainDialog(app).GetResult());
  EXPECT_EQ(nullptr, app.GetMainWindow()->GetHandle());
  EXPECT_FALSE(Exists(desk.temp() + "/liste1.txt"));
}

TEST(Program, CloseBoxEndsTheProgramQuietly) {
  Desk desk("en_GB.UTF-8");
  Trees trees(desk);
  TPexaApp app;
  // Close on the frame takes the way of the title bar's close box and goes past the dialog's
  // Cancel button.
  int status = RunProgram(app, [&](TPexaDlgClient&) { app.GetMainWindow()->GetHandle()->Close(); });
  EXPECT_EQ(0, status);
  EXPECT_EQ(nullptr, app.GetMainWindow()->GetHandle());
  EXPECT_FALSE(Exists(desk.temp() + "/liste1.txt"));
  EXPECT_FALSE(Exists(trees.recipient + "/new.txt"));
}

namespace {

class ShownAs : public TPexaApp {
 public:
  // Sets the show command before Run starts, as a caller of the program would; the test later
  // reads from the same field what the program made of it.
  explicit ShownAs(int show) { nCmdShow = show; }
};

}  // namespace

// Maximised, minimised and default requests become SW_SHOWNORMAL, while SW_SHOWMINNOACTIVE and
// SW_HIDE are kept. The values are read inside the body, while the frame still exists.
TEST(Program, ShowCommandIsNormalised) {
  struct Case {
    int requested;
    int normalised;
    bool shown;
    bool minimised;
  } cases[] = {
      {SW_SHOWMAXIMIZED, SW_SHOWNORMAL, true, false},
      {SW_SHOWMINIMIZED, SW_SHOWNORMAL, true, false},
      {SW_SHOWDEFAULT, SW_SHOWNORMAL, true, false},
      {SW_SHOWMINNOACTIVE, SW_SHOWMINNOACTIVE, true, true},
      {SW_HIDE, SW_HIDE, false, false},
  };
  for (const Case& c : cases) {
    // Names the requested value in any failure, as the five cases share the same checks.
    SCOPED_TRACE(c.requested);
    Desk desk("en_GB.UTF-8");
    desk.WriteSetup("Alpha=" + desk.Join("a") + "\n");
    ShownAs app(c.requested);
    int status = RunProgram(app, [&](TPexaDlgClient& dialog) {
      wxFrame* frame = app.GetMainWindow()->GetHandle();
      EXPECT_EQ(c.normalised, app.nCmdShow);
      EXPECT_EQ(c.shown, frame->IsShown());
      EXPECT_FALSE(frame->IsMaximized());
      // The frame is just large enough for the dialog. A frame asked to start
      // minimised may have no client area; whether it reads as minimised
      // depends on a window manager, which the tests do without.
      if (!c.minimised) {
        EXPECT_EQ(dialog.GetHandle()->GetSize(), frame->GetClientSize());
      }
      EXPECT_EQ("Velmar v0.6b", frame->GetTitle().utf8_string());
      EXPECT_TRUE(frame->GetIcon().IsOk());
      // The click is sent as an event and needs no visible button, so it ends the program in the
      // hidden case too.
      Click(dialog, res::kCancelButton);
    });
    EXPECT_EQ(0, status);
  }
}

TEST(Program, CatalogThatCannotBeWrittenEndsTheProgramAfterTheRun) {
  Desk desk("en_GB.UTF-8");
  Trees trees(desk);
  // Has to come after the Desk, which sets TEMP to a directory that exists, and before the program
  // runs.
  setenv("TEMP", desk.Join("no-such-directory").c_str(), 1);
  PromptAnswerer answerer;
  TPexaApp app;
  int status = RunProgram(app, [&](TPexaDlgClient& dialog) { ChooseAndStart(dialog, true); });
  EXPECT_EQ(0, status);
  EXPECT_EQ(kDialogOk, MainDialog(app).GetResult());
  // The first failure closes the dialog: what the run still shows has no owner.
  std::string missing = desk.Join("no-such-directory");
  // Neither list can be opened, so the search reports 0 and 0 although the trees hold files. The
  // two errors are the 2 in the fifth count, the failed ones, and nothing is left to copy.
  std::vector<BoxRecord> expected = {
      {"Cannot create/open file " + missing + "/liste1.txt , please proof path...!",
       "ErrorMessage",
       {"OK"},
       true},
      {"Cannot create/open file " + missing + "/liste2.txt , please proof path...!",
       "ErrorMessage",
       {"OK"},
       false},
      {"Search operation is completed !\n\nNumber of sender files\t=    0,\n"
       "Number of recipient files\t=    0.",
       "Message",
       {"OK"},
       false},
      {"0 files to copy from sender! Exit." + EnglishCounts({0, 0, 0, 0, 2}),
       "Message",
       {"OK"},
       false},
  };
  ASSERT_EQ(4u, answerer.boxes.size());
  answerer.boxes[3].text = TimeMasked(answerer.boxes[3].text);
  EXPECT_EQ(expected, answerer.boxes);
  EXPECT_FALSE(Exists(trees.recipient + "/new.txt"));
}
