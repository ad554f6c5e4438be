// Message boxes show their whole text: long lines are broken to the screen's
// width (after a path separator where one fits), a text taller than the
// screen scrolls, and nothing of it is lost.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "tests/ui/app_runner.h"
#include "tests/ui/prompt_hook.h"
#include "tests/ui/x_screen.h"
#include "ui/owl/application.h"
#include "ui/owl/text_wrap.h"

namespace {

// `shown` is `text` with line breaks added and nothing else changed.
bool OnlyBreaksAdded(const wxString& shown, const wxString& text) {
  size_t j = 0;
  for (size_t i = 0; i < shown.length(); ++i) {
    if (j < text.length() && shown[i] == text[j]) {
      ++j;
      continue;
    }
    if (shown[i] != '\n') return false;
  }
  return j == text.length();
}

TEST(WrapToWidth, BreaksOnlyWhereALineIsTooWide) {
  // Ten pixels a character, ten characters a line.
  owl::MeasureLine measure = [](const wxString& line) { return 10 * int(line.length()); };
  struct Case {
    const char* text;
    int width;
    const char* wrapped;
  } cases[] = {
      {"short", 100, "short"},
      {"/home/user/documents/report.txt", 100, "/home/\nuser/\ndocuments/\nreport.txt"},
      {"abcdefghijklmnopqrstuvwxyz", 100, "abcdefghij\nklmnopqrst\nuvwxyz"},
      {"one two three four", 100, "one two \nthree four"},
      {"a\n\nb\n", 100, "a\n\nb\n"},
      {"", 100, ""},
      // A separator in the first place is no place to break.
      {"/abcdefghijklmno", 100, "/abcdefghi\njklmno"},
      {"File /a/bcdefghijk exists", 100, "File /a/\nbcdefghijk\n exists"},
      // Narrower than a character: a character a line.
      {"abc", 5, "a\nb\nc"},
  };
  for (const Case& c : cases) {
    wxString wrapped = owl::WrapToWidth(c.text, c.width, measure);
    EXPECT_EQ(c.wrapped, wrapped.utf8_string()) << c.text;
    EXPECT_TRUE(OnlyBreaksAdded(wrapped, c.text)) << c.text;
  }
}

// What a box showed of its text, measured on the screen.
struct ShownBox {
  std::string caption;
  std::string text;
  bool found = false;  ///< the box was on the screen
  bool scrolls = false;
  std::vector<std::string> faults;  ///< each way the text was not shown whole
};

void CollectTexts(wxWindow* window, std::vector<wxStaticText*>* texts) {
  for (wxWindow* child : window->GetChildren()) {
    if (auto* text = dynamic_cast<wxStaticText*>(child)) texts->push_back(text);
    CollectTexts(child, texts);
  }
}

std::string SizeText(const wxSize& size) {
  return std::to_string(size.x) + "x" + std::to_string(size.y);
}

// The box's texts hold its whole message, each control is as large as its
// text drawn in its font, and each stands inside the box, or inside a pane
// that scrolls over all of it; the box with its frame is on the screen.
void Measure(wxDialog* box, DisplayProbe& screen, XWindowId window, ShownBox* shown) {
  std::vector<wxStaticText*> texts;
  CollectTexts(box, &texts);
  wxString joined;
  for (wxStaticText* text : texts) {
    if (!joined.empty()) joined += '\n';
    joined += text->GetLabel();
  }
  // Empty lines may be left out between the controls.
  auto unbroken = [](wxString text) {
    text.Replace("\n", "");
    return text;
  };
  if (unbroken(joined) != unbroken(wxString::FromUTF8(shown->text))) {
    shown->faults.push_back("the box's texts are not its message: " + joined.utf8_string());
  }
  wxRect client(box->ClientToScreen(wxPoint(0, 0)), box->GetClientSize());
  for (wxStaticText* text : texts) {
    wxClientDC dc(text);
    dc.SetFont(text->GetFont());
    wxSize needed = dc.GetMultiLineTextExtent(text->GetLabel());
    wxSize size = text->GetSize();
    if (size.x < needed.x || size.y < needed.y) {
      shown->faults.push_back("a text of " + SizeText(needed) + " in a control of " +
                              SizeText(size));
    }
    auto* pane = dynamic_cast<wxScrolledWindow*>(text->GetParent());
    if (pane) {
      shown->scrolls = true;
      int x = 0;
      int y = 0;
      pane->CalcUnscrolledPosition(text->GetPosition().x, text->GetPosition().y, &x, &y);
      wxSize reach = pane->GetVirtualSize();
      if (reach.x < x + size.x || reach.y < y + size.y) {
        shown->faults.push_back("the pane scrolls over " + SizeText(reach) + ", not over " +
                                SizeText(wxSize(x + size.x, y + size.y)));
      }
      if (!client.Contains(pane->GetScreenRect())) shown->faults.push_back("the pane is cut");
      continue;
    }
    if (!client.Contains(text->GetScreenRect())) {
      shown->faults.push_back("a text of " + SizeText(size) + " at " +
                              std::to_string(text->GetScreenRect().x) + "," +
                              std::to_string(text->GetScreenRect().y) + " outside the box's " +
                              SizeText(client.GetSize()) + " at " + std::to_string(client.x) + "," +
                              std::to_string(client.y));
    }
  }
  int left = 0;
  int right = 0;
  int top = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  screen.FrameExtents(window, &left, &right, &top);
  screen.Geometry(window, &x, &y, &width, &height);
  wxRect outer(x - left, y - top, left + width + right, top + height);
  wxRect display = wxDisplay(box).GetGeometry();
  if (!display.Contains(outer)) {
    shown->faults.push_back("the box of " + SizeText(outer.GetSize()) + " at " +
                            std::to_string(outer.x) + "," + std::to_string(outer.y) +
                            " leaves the screen of " + SizeText(display.GetSize()));
  }
}

// The lowest line of a pane's text is in view.
bool EndInView(wxDialog* box) {
  std::vector<wxStaticText*> texts;
  CollectTexts(box, &texts);
  for (wxStaticText* text : texts) {
    auto* pane = dynamic_cast<wxScrolledWindow*>(text->GetParent());
    if (pane && text->GetRect().GetBottom() >= pane->GetClientSize().y) return false;
  }
  return true;
}

// Lets each box really show; once it is on the screen and laid out, measures it, scrolls
// a scrolling text to its end with the End key and sees that its end came
// into view, then presses Esc in it (Cancel, or OK where it has only OK).
class MeasureEachBox : public wxModalDialogHook {
 public:
  MeasureEachBox() { Register(); }
  ~MeasureEachBox() override { Unregister(); }
  std::vector<ShownBox> boxes;

 protected:
  int Enter(wxDialog* dialog) override {
    BoxRecord record = RecordOf(dialog);
    ShownBox shown;
    shown.caption = record.caption;
    shown.text = record.text;
    boxes.push_back(shown);
    box_ = dialog;
    tries_ = 0;
    scrolled_ = false;
    timer_.Bind(wxEVT_TIMER, &MeasureEachBox::OnTimer, this);
    timer_.Start(100);
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {}

 private:
  void OnTimer(wxTimerEvent&) {
    ShownBox& shown = boxes.back();
    if (scrolled_) {
      if (!EndInView(box_) && ++tries_ < 20) return;
      if (!EndInView(box_)) shown.faults.push_back("End did not bring the text's end into view");
      Done();
      return;
    }
    DisplayProbe screen;
    XWindowId window = screen.WaitForWindow(shown.caption.c_str(), 0);
    if (!window) {
      if (++tries_ < 30) return;
      Done();
      return;
    }
    // Mapped is not yet laid out: GTK sizes the controls after the map.
    if (!shown.found) {
      shown.found = true;
      return;
    }
    Measure(box_, screen, window, &shown);
    if (!shown.scrolls) {
      Done();
      return;
    }
    if (EndInView(box_)) shown.faults.push_back("a scrolling text whose end is in view at first");
    scrolled_ = true;
    tries_ = 0;
    Xdotool("key End");
  }

  void Done() {
    timer_.Stop();
    timer_.Unbind(wxEVT_TIMER, &MeasureEachBox::OnTimer, this);
    Xdotool("key Escape");
  }

  wxTimer timer_;
  wxDialog* box_ = nullptr;
  int tries_ = 0;
  bool scrolled_ = false;
};

// `root` + "/" + names long enough that the whole path has `length` characters.
std::string LongPath(const std::string& root, std::size_t length, const std::string& last) {
  std::string path = root;
  int level = 0;
  while (path.size() + 1 + 40 + 1 + last.size() <= length) {
    path += "/directory-with-a-long-name-on-level-" + std::to_string(10 + level++);
  }
  std::string fill(length - path.size() - 1 - last.size(), 'x');
  return path + "/" + fill + last;
}

void ExpectWhole(const std::vector<ShownBox>& boxes) {
  for (const ShownBox& box : boxes) {
    SCOPED_TRACE(box.caption + ": " + box.text);
    EXPECT_TRUE(box.found) << "no window titled \"" << box.caption << "\"";
    for (const std::string& fault : box.faults) ADD_FAILURE() << fault;
  }
}

// Runs the program once with `setup`, starts a run of `sender` to
// `recipient` and measures every box it shows.
std::vector<ShownBox> MeasureRun(const std::string& setup, const char* sender,
                                 const char* recipient, const Desk& desk) {
  desk.WriteSetup(setup);
  TPexaApp app;
  std::vector<ShownBox> boxes;
  RunProgram(
      app,
      [&](TPexaDlgClient& dialog) {
        WaitUntilShown(app);
        Select(dialog, kSenderList, sender);
        Select(dialog, kRecipientList, recipient);
        SafetyNet().Unregister();
        {
          MeasureEachBox measure;
          Click(dialog, res::kStartButton);
          boxes = measure.boxes;
        }
        SafetyNet().Register();
        if (dialog.GetHandle()) Click(dialog, res::kCancelButton);
      },
      90);
  return boxes;
}

}  // namespace

TEST(MessageBoxes, EveryBoxOfALongPathRunShowsItsWholeText) {
  struct Case {
    const char* lang;
    std::vector<std::string> run_captions;
    const char* not_found;
    const char* guard;
  } cases[] = {
      {"en_GB.UTF-8",
       {"File not found! Create ?", "Files are different! Accept copy ?", "Message", "Message"},
       "Cannot find path: ",
       "exists already."},
      {"de_AT.UTF-8",
       {"Datei existiert noch nicht! Anlegen ?", "Dateien unterscheiden sich! Übernehmen ?",
        "Meldung", "Meldung"},
       "Pfad nicht gefunden: ",
       "existiert."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    Desk desk(c.lang);
    WindowManager wm;
    if (!wm.Running()) GTEST_SKIP() << wm.reason();
    // Entries whose own paths are long, and files 250 characters deep: a
    // new one (the create prompt) and one that differs (the differ prompt).
    std::string sender = LongPath(desk.Join("s"), 120, "");
    std::string recipient = LongPath(desk.Join("r"), 120, "");
    std::string relative = LongPath("d", 250 - sender.size() - 1, ".txt");
    WriteFile(sender + "/" + relative + ".new", "new\n");
    WriteFile(sender + "/" + relative, "sender\n");
    WriteFile(recipient + "/" + relative, "recipient\n");
    SetMtime(sender + "/" + relative, 1700000000);
    SetMtime(recipient + "/" + relative, 1600000000);
    std::string pair = "Sender=" + sender + "\nRecipient=" + recipient + "\n";
    std::vector<ShownBox> run = MeasureRun(pair, "Sender", "Recipient", desk);
    ExpectWhole(run);
    // The two prompts come in the order of the sender's listing.
    std::vector<std::string> captions;
    for (const ShownBox& box : run) captions.push_back(box.caption);
    std::sort(captions.begin(), captions.end());
    EXPECT_EQ(c.run_captions, captions);
    EXPECT_EQ("recipient\n", ReadFile(recipient + "/" + relative)) << "Esc is Cancel";

    // A sender path that is not there, and a guard file deep down.
    std::string missing = LongPath(desk.Join("gone"), 250, "");
    std::vector<ShownBox> lost =
        MeasureRun(pair + "Lost=" + missing + "\n", "Lost", "Recipient", desk);
    ExpectWhole(lost);
    ASSERT_EQ(1u, lost.size());
    EXPECT_NE(std::string::npos, lost[0].text.find(c.not_found + missing)) << lost[0].text;

    std::string guard = LongPath(desk.Join("guard"), 250, ".lck");
    WriteFile(guard, "");
    std::vector<ShownBox> guarded = MeasureRun(
        pair + "ExSender=" + guard + ";The sender is in use by another program right now\n",
        "Sender", "Recipient", desk);
    ExpectWhole(guarded);
    ASSERT_EQ(1u, guarded.size());
    EXPECT_NE(std::string::npos, guarded[0].text.find(guard)) << guarded[0].text;
    EXPECT_NE(std::string::npos, guarded[0].text.find(c.guard)) << guarded[0].text;
  }
}

TEST(MessageBoxes, ATextTallerThanTheScreenScrollsToItsEnd) {
  Desk desk("en_GB.UTF-8");
  WindowManager wm;
  if (!wm.Running()) GTEST_SKIP() << wm.reason();
  desk.WriteSetup("Alpha=" + desk.Join("a") + "\n");
  std::string text;
  for (int line = 1; line <= 120; ++line) {
    text += "Line " + std::to_string(line) + ": " + LongPath("/srv/data", 200, ".txt") + "\n";
  }
  text += "The last line.";
  TPexaApp app;
  std::vector<ShownBox> boxes;
  int answer = 0;
  RunProgram(app, [&](TPexaDlgClient& dialog) {
    WaitUntilShown(app);
    SafetyNet().Unregister();
    {
      MeasureEachBox measure;
      answer = app.MessageBox(dialog.GetHandle(), text.c_str(), "Message", MB_OKCANCEL);
      boxes = measure.boxes;
    }
    SafetyNet().Register();
    Click(dialog, res::kCancelButton);
  });
  EXPECT_EQ(IDCANCEL, answer) << "Esc is Cancel";
  ASSERT_EQ(1u, boxes.size());
  EXPECT_TRUE(boxes[0].scrolls);
  ExpectWhole(boxes);
}
