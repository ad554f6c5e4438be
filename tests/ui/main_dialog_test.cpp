// The main dialog: its controls, both languages, the lists, the modes and the services.
#include "ui/main_dialog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "platform/collation.h"
#include "platform/files.h"
#include "tests/ui/app_runner.h"
#include "tests/ui/prompt_hook.h"

namespace {

// Each row ties a control's id to its text in both languages. ExpectSetUpState picks the column by
// its `english` argument and compares it with the control's label, printing the id on a mismatch.
struct ControlText {
  int id;
  const char* german;
  const char* english;
};

// Every control text the dialog shows, but the notice's.
constexpr ControlText kTexts[] = {
    {res::kLicenseButton, "Lizenz", "License"},
    {res::kSenderLabel, "Absender:", "Sender:"},
    {res::kRecipientLabel, "Empfänger:", "Recipient:"},
    {res::kCompareGroup, "Vergleiche", "Compare"},
    {kDateTimeRadio, "DatumZeit", "DateTime"},
    {kFileSizeRadio, "Dateigrösse", "FileSize"},
    {kCopyAllRadio, "Kopiere alle", "Copy all"},
    {kDeleteAndCopyAllRadio, "Lösche Empfänger/Kopiere alle", "Delete Recipient/Copy all"},
    {kSubdirectoriesBox, "UnterVerzeichnisse ?", "subdirectories ?"},
    {kQuietBox, "Kopieren/Erzeugen ohne Meldungen ?", "no copy/create messages ?"},
    {res::kStartButton, "OK", "OK"},
    {res::kHelpButton, "Hilfe", "Help"},
    {res::kCancelButton, "Abbruch", "Cancel"},
};

// ModesOn reports in this order and looks at no other control, so a mode left out here would go
// unnoticed when it is wrongly on.
constexpr int kModes[] = {kDateTimeRadio, kFileSizeRadio, kCopyAllRadio, kDeleteAndCopyAllRadio};

// Collects each mode that is on instead of stopping at the first. Comparing the result with a
// one-element vector therefore catches both no button on and two on at once.
std::vector<int> ModesOn(TPexaDlgClient& dialog) {
  std::vector<int> on;
  for (int mode : kModes) {
    if (Checked(dialog, mode)) on.push_back(mode);
  }
  return on;
}

// Looks for the text among the dialog's direct children, without an id. The cast to wxStaticText
// keeps a button or box with the same label from counting as a match.
bool HasStaticText(TPexaDlgClient& dialog, const char* text) {
  const wxWindowList& children = dialog.GetHandle()->GetChildren();
  return std::any_of(children.begin(), children.end(), [text](wxWindow* child) {
    return dynamic_cast<wxStaticText*>(child) && child->GetLabel().utf8_string() == text;
  });
}

// The set-up state of the dialog for a setup.def that lists Zeta, Alpha and
// Beta and guards Alpha.
void ExpectSetUpState(const char* lang, bool english) {
  Desk desk(lang);
  // The names are written out of order so that a list in file order would fail the sorted check
  // below. The ExAlpha line guards Alpha and must not turn up in the lists as a fourth entry.
  desk.WriteSetup("Zeta=" + desk.Join("z") + "\nAlpha=" + desk.Join("a") +
                  "\nExAlpha=" + desk.Join("a.lock") + ";locked\nBeta=" + desk.Join("b") + "\n");
  // It has no answers to give, because set-up with a good setup.def must show no box; the empty
  // record is checked after the run.
  PromptAnswerer answerer;
  TPexaApp app;
  std::string notice;
  int status = RunProgram(app, [&](TPexaDlgClient& dialog) {
    EXPECT_EQ(english, UseEnglish);
    for (const ControlText& text : kTexts) {
      EXPECT_EQ(english ? text.english : text.german, Label(dialog, text.id)) << text.id;
    }
    EXPECT_TRUE(HasStaticText(dialog, "=>>"));
    notice = Label(dialog, res::kNotice);
    // The notice is missing from kTexts, so only its shape is checked: three line breaks make four
    // lines.
    EXPECT_EQ(3, std::count(notice.begin(), notice.end(), '\n')) << notice;

    EXPECT_TRUE(Checked(dialog, kSubdirectoriesBox));
    EXPECT_FALSE(Checked(dialog, kQuietBox));
    EXPECT_EQ(std::vector<int>{kDateTimeRadio}, ModesOn(dialog));
    // The dialog's own getters are asked as well as the controls, since the two could disagree at
    // set-up.
    EXPECT_TRUE(dialog.Subdirectories());
    EXPECT_FALSE(dialog.Quiet());
    EXPECT_EQ(SyncMode::kDateTime, dialog.GetSyncMode());

    std::vector<std::string> sorted = {"Alpha", "Beta", "Zeta"};
    EXPECT_EQ(sorted, Items(dialog, kSenderList));
    EXPECT_EQ(sorted, Items(dialog, kRecipientList));
    EXPECT_EQ(-1, dialog.GetSelIndex(kSenderList));
    EXPECT_EQ(-1, dialog.GetSelIndex(kRecipientList));
    // The index counts in the sorted list: Alpha 0, Beta 1, Zeta 2. In file order, index 1 would
    // give Alpha instead.
    EXPECT_EQ("Beta", dialog.GetString(kRecipientList, 1));

    EXPECT_TRUE(Item(dialog, res::kStartButton)->IsEnabled());
    auto* gauge = dynamic_cast<wxGaugeBase*>(Item(dialog, res::kProgressGauge));
    // Guards the two uses of the pointer below. On failure it returns from this lambda, not from
    // ExpectSetUpState.
    ASSERT_TRUE(gauge);
    EXPECT_EQ(100, gauge->GetRange());
    EXPECT_EQ(0, gauge->GetValue());
    EXPECT_EQ(0, ProgressCounter);
    Click(dialog, res::kCancelButton);
  });
  EXPECT_EQ(0, status);
  EXPECT_TRUE(answerer.boxes.empty());
  EXPECT_EQ("Velmar v0.6b", app.GetName());
}

}  // namespace

TEST(MainDialog, SetUpInGerman) { ExpectSetUpState("de_AT.UTF-8", false); }

TEST(MainDialog, SetUpInEnglish) { ExpectSetUpState("en_GB.UTF-8", true); }

// No setup.def is written here. The dialog must still open, with empty lists, OK disabled and no
// gauge, and the run must still end with status 0.
TEST(MainDialog, WithoutSetupFile) {
  Desk desk("en_GB.UTF-8");
  PromptAnswerer answerer;
  TPexaApp app;
  int status = RunProgram(app, [&](TPexaDlgClient& dialog) {
    EXPECT_TRUE(Items(dialog, kSenderList).empty());
    EXPECT_TRUE(Items(dialog, kRecipientList).empty());
    EXPECT_FALSE(Item(dialog, res::kStartButton)->IsEnabled());
    EXPECT_FALSE(HasItem(dialog, res::kProgressGauge));
    // The braces make kQuietBox an int, as a loop over a braced list needs one element type.
    for (int id : {res::kHelpButton, res::kLicenseButton, res::kCancelButton, int{kQuietBox}}) {
      EXPECT_TRUE(Item(dialog, id)->IsEnabled()) << id;
    }
    // Stepping the progress with no gauge does no harm.
    dialog.StepProgress();
    Click(dialog, res::kCancelButton);
  });
  EXPECT_EQ(0, status);
  // The frame is not shown yet while the dialog is set up, and wxWidgets
  // gives no box a hidden parent. Below the message, where it looked.
  std::string text = "Cannot open file: setup.def!\nLooked in:";
  // The places come from the platform's own search function, so the expected text follows the
  // directories of this machine and run. Two places A and B would give "Looked in:\nA\nB".
  for (const std::string& place : platform::BareNameCandidates("setup.def")) text += "\n" + place;
  std::vector<BoxRecord> expected = {{text, "ErrorMessage", {"OK"}, false}};
  EXPECT_EQ(expected, answerer.boxes);
}

// The scripted wxID_CANCEL must come back from ShowPrompt as kAnswerCancel. The box's button reads
// "Abbrechen", unlike the dialog's own, which reads "Abbruch".
TEST(MainDialog, GermanBoxesSayAbbrechen) {
  Desk desk("de_AT.UTF-8");
  desk.WriteSetup("Alpha=" + desk.Join("a") + "\n");
  PromptAnswerer answerer({wxID_CANCEL});
  TPexaApp app;
  RunProgram(app, [&](TPexaDlgClient& dialog) {
    EXPECT_EQ(kAnswerCancel, dialog.ShowPrompt("Weiter?", "Meldung", true));
    Click(dialog, res::kCancelButton);
  });
  std::vector<BoxRecord> expected = {{"Weiter?", "Meldung", {"OK", "Abbrechen"}, true}};
  EXPECT_EQ(expected, answerer.boxes);
}

TEST(MainDialog, ModeButtonsStayExclusive) {
  Desk desk("en_GB.UTF-8");
  desk.WriteSetup("Alpha=" + desk.Join("a") + "\n");
  TPexaApp app;
  RunProgram(app, [&](TPexaDlgClient& dialog) {
    // Each click is only the notification: ModeClicked sets all four states.
    struct Step {
      int click;
      SyncMode mode;
    } steps[] = {
        {kDeleteAndCopyAllRadio, SyncMode::kDeleteAndCopyAll},
        {kDeleteAndCopyAllRadio, SyncMode::kDeleteAndCopyAll},
        {kFileSizeRadio, SyncMode::kFileSize},
        {kCopyAllRadio, SyncMode::kCopyAll},
        {kDateTimeRadio, SyncMode::kDateTime},
    };
    // The first mode comes twice in a row: clicking a button that is already on must leave it on
    // and the others off.
    for (const Step& step : steps) {
      Click(dialog, step.click);
      EXPECT_EQ(std::vector<int>{step.click}, ModesOn(dialog)) << step.click;
      EXPECT_EQ(step.mode, dialog.GetSyncMode()) << step.click;
    }
    Click(dialog, res::kCancelButton);
  });
}

TEST(MainDialog, NamesKeepTheirBytes) {
  Desk desk("en_GB.UTF-8");
  // One name in UTF-8, one in Latin-1: both are shown, neither as an empty
  // text, and the lists give back the bytes of the file.
  desk.WriteSetup(
      "B\xC3\xBC"
      "cher=" +
      desk.Join("b") + "\nM\xE4rz1=" + desk.Join("m") + "\n");
  TPexaApp app;
  RunProgram(app, [&](TPexaDlgClient& dialog) {
    std::vector<std::string> shown = {"Bücher", "März1"};
    EXPECT_EQ(shown, Items(dialog, kSenderList));
    // The literal is split because a hex escape takes in all hex digits that follow it, and the c
    // of "cher" is one. The r after \xE4 below is not, so that name needs no split.
    EXPECT_EQ(
        "B\xC3\xBC"
        "cher",
        dialog.GetString(kSenderList, 0));
    EXPECT_EQ("M\xE4rz1", dialog.GetString(kSenderList, 1));
    // The list has two entries, so index 2 is just past its end and gives an empty text.
    EXPECT_EQ("", dialog.GetString(kSenderList, 2));
    Click(dialog, res::kCancelButton);
  });
}

// Both lists in the order the user's language sorts: an umlaut beside its
// letter, not after Z; small and capital letters together.
void ExpectListsSortedFor(const char* lang, const std::vector<std::string>& sorted) {
  Desk desk(lang);
  if (!platform::UserCollation().found()) {
    std::printf("skipped: locale %s is not installed (scripts/install-deps.sh test makes it)\n",
                lang);
    return;
  }
  std::string setup;
  // Written last name first, so the file's order is the reverse of the expected one and only real
  // sorting can pass. In the German case Zeta comes first and Apfel last.
  for (auto name = sorted.rbegin(); name != sorted.rend(); ++name)
    setup += *name + "=" + desk.Join("d") + "\n";
  desk.WriteSetup(setup);
  TPexaApp app;
  RunProgram(app, [&](TPexaDlgClient& dialog) {
    EXPECT_EQ(sorted, Items(dialog, kSenderList)) << lang;
    EXPECT_EQ(sorted, Items(dialog, kRecipientList)) << lang;
    EXPECT_EQ(sorted[1], dialog.GetString(kRecipientList, 1));
    Click(dialog, res::kCancelButton);
  });
}

TEST(MainDialog, ListsSortAsGermanDoes) {
  // Sorting by bytes would put Äpfel and Ölfarbe after Zeta, as their first UTF-8 byte is above
  // all ASCII letters.
  ExpectListsSortedFor("de_DE.UTF-8", {"Apfel", "Äpfel", "Arbeit", "Ölfarbe", "Ostsee", "Zeta"});
}

TEST(MainDialog, ListsSortAsEnglishDoes) {
  // Sorting by bytes would put Banana and Zebra before apple, and Éclair last.
  ExpectListsSortedFor("en_US.UTF-8", {"apple", "Banana", "cherry", "Éclair", "Zebra"});
}

namespace {

// The desktop's default for text files: a desktop entry of its own (in a
// window, or in a terminal) named in the user's mimeapps.list.
void SetDefaultTextApplication(const Desk& desk, bool in_terminal) {
  // These variables lead the lookup to directories under the desk, so the defaults of the machine
  // running the test cannot change the result.
  setenv("XDG_DATA_HOME", desk.Join("data").c_str(), 1);
  setenv("XDG_DATA_DIRS", desk.Join("no-system-data").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", desk.Join("no-system-config").c_str(), 1);
  WriteFile(desk.Join("data/applications/viewer.desktop"),
            std::string("[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %f\n"
                        "MimeType=text/plain;\nTerminal=") +
                (in_terminal ? "true" : "false") + "\n");
  // Only viewer.desktop is written above. The lookup must pass over missing.desktop, which has no
  // entry behind it, and must not take the added association for a default.
  WriteFile(desk.Join("config/mimeapps.list"),
            "[Added Associations]\ntext/plain=other.desktop;\n"
            "[Default Applications]\ntext/plain=missing.desktop;viewer.desktop\n");
}

// A viewer in place of xdg-open that writes down what it was asked to open.
std::string InstallFakeViewer(const Desk& desk) {
  std::string bin = desk.Join("viewer-bin");
  std::string record = desk.Join("viewer.txt");
  // The script writes to a .part file and renames it, so WaitForFile cannot see the record before
  // it is complete.
  WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > " + record + ".part && mv " +
                                   record + ".part " + record + "\n");
  chmod((bin + "/xdg-open").c_str(), 0755);
  // Put in front of the old PATH, the script hides a real xdg-open, while the rest of PATH still
  // lets it find mv.
  setenv("PATH", (bin + ":" + std::getenv("PATH")).c_str(), 1);
  SetDefaultTextApplication(desk, false);
  return record;
}

// Polls for at most 100 times 50 ms, five seconds, because the viewer runs as a process of its
// own. After that it reads the path anyway, so a viewer that never ran shows up in the caller's
// comparison.
std::string WaitForFile(const std::string& path) {
  for (int i = 0; i < 100 && !Exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ReadFile(path);
}

}  // namespace

TEST(MainDialog, HelpAndLicenseOpenTheirTexts) {
  // The four rows cover each text file once, two found in the current directory and two beside the
  // program. The second row expects the bare "readme.TXT", the first a full path ending in
  // "/liesmich.TXT".
  struct Case {
    const char* lang;
    int button;
    bool in_current_directory;
    const char* file;
  } cases[] = {
      {"de_AT.UTF-8", res::kHelpButton, false, "liesmich.TXT"},
      {"en_GB.UTF-8", res::kHelpButton, true, "readme.TXT"},
      {"de_CH.UTF-8", res::kLicenseButton, true, "lizenz.TXT"},
      {"en_GB.UTF-8", res::kLicenseButton, false, "license.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Desk desk(c.lang);
    desk.WriteSetup("Alpha=" + desk.Join("a") + "\n");
    if (c.in_current_directory) WriteFile(desk.Join(c.file), "text\n");
    std::string record = InstallFakeViewer(desk);
    // The current directory first, else the copy beside the program.
    std::string expected =
        c.in_current_directory ? std::string(c.file) : platform::ProgramDirectory() + "/" + c.file;
    TPexaApp app;
    RunProgram(app, [&](TPexaDlgClient& dialog) {
      Click(dialog, c.button);
      EXPECT_EQ(expected, WaitForFile(record));
      EXPECT_TRUE(dialog.GetHandle()) << "the dialog stays open";
      Click(dialog, res::kCancelButton);
    });
  }
}

TEST(MainDialog, WithoutAViewerTheFileIsNamed) {
  // Three ways to have no usable viewer: no xdg-open on PATH although a default is set, xdg-open
  // without a default, and a default that needs a terminal.
  enum class Setup { kNoOpener, kNoDefault, kTerminalDefault };
  struct Case {
    const char* lang;
    Setup setup;
    int button;
    BoxRecord box;
  } cases[] = {
      {"en_GB.UTF-8",
       Setup::kNoOpener,
       res::kHelpButton,
       {"No program is set up to show file readme.TXT!", "ErrorMessage", {"OK"}, true}},
      {"de_AT.UTF-8",
       Setup::kTerminalDefault,
       res::kLicenseButton,
       {"Zum Anzeigen der Datei lizenz.TXT ist kein Programm eingerichtet!",
        "FehlerMeldung",
        {"OK"},
        true}},
      {"en_GB.UTF-8",
       Setup::kNoDefault,
       res::kLicenseButton,
       {"No program is set up to show file license.TXT!", "ErrorMessage", {"OK"}, true}},
  };
  // Saved because the kNoOpener case replaces PATH entirely.
  std::string path = std::getenv("PATH");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box.text);
    Desk desk(c.lang);
    desk.WriteSetup("Alpha=" + desk.Join("a") + "\n");
    WriteFile(desk.Join("readme.TXT"), "text\n");
    WriteFile(desk.Join("lizenz.TXT"), "text\n");
    WriteFile(desk.Join("license.TXT"), "text\n");
    std::string record;
    if (c.setup == Setup::kNoOpener) {
      SetDefaultTextApplication(desk, false);
      setenv("PATH", desk.Join("empty").c_str(), 1);
    } else {
      record = InstallFakeViewer(desk);
      // Must follow InstallFakeViewer, which itself writes the entry with Terminal=false; the
      // other way round, that entry would win.
      if (c.setup == Setup::kTerminalDefault) SetDefaultTextApplication(desk, true);
      if (c.setup == Setup::kNoDefault) unlink(desk.Join("config/mimeapps.list").c_str());
    }
    PromptAnswerer answerer;
    TPexaApp app;
    int status = RunProgram(app, [&](TPexaDlgClient& dialog) {
      Click(dialog, c.button);
      EXPECT_TRUE(dialog.GetHandle()) << "the dialog stays open";
      Click(dialog, res::kCancelButton);
    });
    // Put back before the next case, since InstallFakeViewer builds on the PATH it finds and its
    // script needs mv from there.
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(0, status);
    EXPECT_EQ(std::vector<BoxRecord>{c.box}, answerer.boxes);
    // Stays empty in the kNoOpener case, where no fake viewer was installed that could leave a
    // record.
    if (!record.empty()) {
      EXPECT_FALSE(Exists(record)) << "a viewer was started";
    }
  }
}

TEST(MainDialog, RealClicksOnModeButtons) {
  Desk desk("en_GB.UTF-8");
  desk.WriteSetup("Alpha=" + desk.Join("a") + "\n");
  TPexaApp app;
  RunProgram(app, [&](TPexaDlgClient& dialog) {
    // Until the window is on the screen, a click there reaches nothing.
    for (int i = 0; i < 25; ++i) {
      // 25 rounds of 20 ms make half a second, with messages handled in between so that the window
      // can come up meanwhile.
      wxMilliSleep(20);
      HandleMessages();
    }
    wxUIActionSimulator mouse;
    // 115 before 111, to see the one that was on go off; 115 twice stays on.
    for (int mode : {int{kDeleteAndCopyAllRadio}, int{kCopyAllRadio}, int{kCopyAllRadio},
                     int{kDateTimeRadio}}) {
      // The screen rectangle of a mirrored control comes out mirrored: take
      // its place in the dialog instead.
      wxRect rect = Item(dialog, mode)->GetRect();
      rect.Offset(dialog.GetHandle()->GetScreenPosition());
      // Aims half the control's height in from its right edge, at mid height. A control at x 100,
      // 80 wide and 20 high has its right edge at 179 and is clicked at 169.
      mouse.MouseMove(rect.GetRight() - rect.height / 2, rect.y + rect.height / 2);
      HandleMessages();
      mouse.MouseClick();
      // Waits up to 20 times 20 ms for the click to arrive, and stops as soon as this mode alone
      // is on.
      for (int i = 0; i < 20 && ModesOn(dialog) != std::vector<int>{mode}; ++i) {
        wxMilliSleep(20);
        HandleMessages();
      }
      EXPECT_EQ(std::vector<int>{mode}, ModesOn(dialog)) << mode;
    }
    Click(dialog, res::kCancelButton);
  });
}

namespace {

// Lets the box really show and presses Esc in it once it is up: the pointer
// over the box, since without a window manager the keyboard goes to the
// window under the pointer.
class EscapeOnShow : public wxModalDialogHook {
 public:
  // No destructor is needed to undo this: that of wxModalDialogHook takes the hook off when the
  // object goes out of scope.
  EscapeOnShow() { Register(); }
  int shown = 0;

 protected:
  int Enter(wxDialog*) override {
    ++shown;
    // Bound anew for each box. The newest handler runs first and does not skip the event, so a
    // second box still gets a single Esc.
    timer_.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
      wxUIActionSimulator keys;
      keys.MouseMove(wxGetDisplaySize().x / 2, wxGetDisplaySize().y / 2);
      // Gives the keyboard focus time to follow the pointer before the key is sent.
      wxMilliSleep(100);
      keys.Char(WXK_ESCAPE);
    });
    // Enter is called before the box is up, so the key has to come later, from within the box's
    // own event loop.
    timer_.StartOnce(700);
    // wxID_NONE lets the box show; another value would be taken as its answer without showing it.
    return wxID_NONE;
  }

 private:
  wxTimer timer_;
};

}  // namespace

TEST(MainDialog, EscapeClosesABox) {
  Desk desk("en_GB.UTF-8");
  desk.WriteSetup("Alpha=" + desk.Join("a") + "\n");
  TPexaApp app;
  RunProgram(app, [&](TPexaDlgClient& dialog) {
    // Centre the frame on the screen so that the box, centred on it, is
    // under the pointer.
    app.GetMainWindow()->GetHandle()->Centre();
    HandleMessages();
    SafetyNet().Unregister();
    {
      // The inner scope ends the hook before SafetyNet is registered again and the dialog is
      // closed.
      EscapeOnShow escape;
      EXPECT_EQ(kAnswerCancel, dialog.ShowPrompt("Go on?", "Message", true));
      // With OK as the only button, Esc counts as OK; with a Cancel button, as above, it counts as
      // Cancel.
      EXPECT_EQ(kAnswerOk, dialog.ShowPrompt("Done.", "Message", false));
      EXPECT_EQ(2, escape.shown);
    }
    SafetyNet().Register();
    Click(dialog, res::kCancelButton);
  });
}
