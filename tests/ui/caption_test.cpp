// Message boxes under a window manager: each shows its caption, and is wide
// enough for the whole caption in the title bar.

#include <algorithm>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/dcscreen.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/settings.h>
#include <wx/timer.h>

#include "tests/ui/app_runner.h"
#include "tests/ui/prompt_hook.h"
#include "tests/ui/x_screen.h"

namespace {

struct Measured {
  std::string caption;
  bool found = false;  ///< a window titled with the caption was on the screen
  int outer_width = 0;
  int needed_width = 0;
};

// The caption in the bold system font, as wide as a title bar draws it at
// most, plus an icon and three buttons as wide as the bar is high.
int NeededWidth(const std::string& caption, int bar_height) {
  wxScreenDC dc;
  dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Bold());
  return dc.GetTextExtent(wxString::FromUTF8(caption)).x + 4 * bar_height;
}

// Lets every box really show; once it is on the screen, measures it and
// presses Esc in it (Cancel, or OK in a box that has only OK).
class MeasureAndEscape : public wxModalDialogHook {
 public:
  MeasureAndEscape() { Register(); }
  ~MeasureAndEscape() override { Unregister(); }
  std::vector<Measured> boxes;

 protected:
  int Enter(wxDialog* dialog) override {
    boxes.push_back({RecordOf(dialog).caption});
    tries_ = 0;
    timer_.Bind(wxEVT_TIMER, &MeasureAndEscape::OnTimer, this);
    timer_.Start(100);
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {}

 private:
  void OnTimer(wxTimerEvent&) {
    Measured& box = boxes.back();
    DisplayProbe screen;
    XWindowId window = screen.WaitForWindow(box.caption.c_str(), 0);
    int left = 0;
    int right = 0;
    int top = 0;
    if (!window || !screen.FrameExtents(window, &left, &right, &top)) {
      // Not there, or not titled so: the test fails, and the box goes.
      if (++tries_ < 30) return;
    } else {
      int x, y, width, height;
      screen.Geometry(window, &x, &y, &width, &height);
      box.found = true;
      box.outer_width = left + width + right;
      box.needed_width = NeededWidth(box.caption, top);
    }
    timer_.Stop();
    timer_.Unbind(wxEVT_TIMER, &MeasureAndEscape::OnTimer, this);
    Xdotool("key Escape");
  }

  wxTimer timer_;
  int tries_ = 0;
};

}  // namespace

TEST(Captions, EveryBoxShowsItsWholeCaption) {
  struct Case {
    const char* lang;
    std::vector<std::string> captions;
  } cases[] = {
      {"en_GB.UTF-8",
       {"File not found! Create ?", "Files are different! Accept copy ?", "Message", "Message"}},
      {"de_AT.UTF-8",
       {"Datei existiert noch nicht! Anlegen ?", "Dateien unterscheiden sich! Übernehmen ?",
        "Meldung", "Meldung"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    Desk desk(c.lang);
    WindowManager wm;
    if (!wm.Running()) GTEST_SKIP() << wm.reason();
    // A new file and one that differs: the create and the differ prompt.
    std::string sender = desk.Join("s");
    std::string recipient = desk.Join("r");
    WriteFile(sender + "/b", "new\n");
    WriteFile(sender + "/a", "sender\n");
    WriteFile(recipient + "/a", "recipient\n");
    SetMtime(sender + "/a", 1700000000);
    SetMtime(recipient + "/a", 1600000000);
    desk.WriteSetup("Sender=" + sender + "\nRecipient=" + recipient + "\n");
    TPexaApp app;
    std::vector<Measured> boxes;
    int status = RunProgram(
        app,
        [&](TPexaDlgClient& dialog) {
          WaitUntilShown(app);
          Select(dialog, kSenderList, "Sender");
          Select(dialog, kRecipientList, "Recipient");
          SafetyNet().Unregister();
          {
            MeasureAndEscape measure;
            Click(dialog, res::kStartButton);
            boxes = measure.boxes;
          }
          SafetyNet().Register();
        },
        60);
    EXPECT_EQ(0, status);
    std::vector<std::string> captions;
    for (const Measured& box : boxes) {
      captions.push_back(box.caption);
      EXPECT_TRUE(box.found) << "no window titled \"" << box.caption << "\"";
      EXPECT_GE(box.outer_width, box.needed_width) << box.caption;
    }
    // The two prompts come in the order of the sender's listing.
    std::sort(captions.begin(), captions.end());
    EXPECT_EQ(c.captions, captions);
    EXPECT_EQ("recipient\n", ReadFile(recipient + "/a")) << "Esc is Cancel";
  }
}
