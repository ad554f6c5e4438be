// The keyboard around a run, with real keys under a window manager: Esc
// during a run asks the stop question whatever has the focus, and after a
// failed check the focus is on the control the message is about.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>

#include "tests/ui/app_runner.h"
#include "tests/ui/prompt_hook.h"
#include "tests/ui/x_screen.h"

namespace {

using std::chrono::steady_clock;

const BoxRecord kStopQuestion = {
    "Stop synchronize directories after the current file ?", "Message", {"OK", "Cancel"}, true};

// Answers the boxes as PromptAnswerer does, but at the counts message, with
// the run waiting for its answer, presses Esc and lets the window handle it
// (the stop question comes meanwhile) before it answers OK: the Esc meets a
// run at work, and the copies start only after it.
class EscapeAtTheCounts : public wxModalDialogHook {
 public:
  /// Esc is pressed `escapes` times, each once the box the one before
  /// brought has come.
  explicit EscapeAtTheCounts(std::deque<int> answers, int escapes = 1)
      : answers_(std::move(answers)), escapes_(escapes) {
    Register();
  }
  ~EscapeAtTheCounts() override { Unregister(); }
  std::vector<BoxRecord> boxes;

 protected:
  int Enter(wxDialog* dialog) override {
    BoxRecord record = RecordOf(dialog);
    boxes.push_back(record);
    if (record.text.rfind("Search operation is completed !", 0) == 0) {
      for (int i = 0; i < escapes_; ++i) {
        std::size_t before = boxes.size();
        Xdotool("key Escape");
        wxGUIEventLoop loop;
        auto deadline = steady_clock::now() + std::chrono::seconds(5);
        while (boxes.size() == before && steady_clock::now() < deadline) loop.DispatchTimeout(20);
      }
      return wxID_OK;
    }
    if (record.buttons.size() < 2) return wxID_OK;
    if (answers_.empty()) return wxID_CANCEL;
    int answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  void Exit(wxDialog*) override {}

 private:
  std::deque<int> answers_;
  int escapes_;
};

void Focus(TPexaDlgClient& dialog, int id) {
  Item(dialog, id)->SetFocus();
  HandleMessagesUntil([&] { return wxWindow::FindFocus() == Item(dialog, id); }, 2);
  ASSERT_EQ(Item(dialog, id), wxWindow::FindFocus()) << id;
}

}  // namespace

TEST(RunKeys, EscapeDuringARunStartedWithEnterAsksToStop) {
  // Enter starts the run from the control that has the focus; all but Help
  // and Cancel are switched off while it works.
  constexpr int kStartFocus[] = {kSenderList,       kRecipientList,    kQuietBox,
                                 kCopyAllRadio,     res::kStartButton, res::kHelpButton,
                                 res::kCancelButton};
  WindowManager wm;
  if (!wm.Running()) GTEST_SKIP() << wm.reason();
  for (int start : kStartFocus) {
    SCOPED_TRACE(start);
    Desk desk("en_GB.UTF-8");
    for (const char* name : {"a", "b", "c"})
      WriteFile(desk.Join(std::string("s/") + name), "new\n");
    WriteFile(desk.Join("r/.keep"), "");
    desk.WriteSetup("Sender=" + desk.Join("s") + "\nRecipient=" + desk.Join("r") + "\n");
    EscapeAtTheCounts answerer({wxID_OK});
    TPexaApp app;
    int status = RunProgram(app, [&](TPexaDlgClient& dialog) {
      WaitUntilShown(app);
      Select(dialog, kSenderList, "Sender");
      Select(dialog, kRecipientList, "Recipient");
      static_cast<wxCheckBox*>(Item(dialog, kQuietBox))->SetValue(true);
      Focus(dialog, start);
      ASSERT_TRUE(Xdotool("key Return"));
      // The run ends inside the click that Enter gave, and closes the dialog.
      HandleMessagesUntil([&] { return !dialog.GetHandle(); }, 20);
    });
    EXPECT_EQ(0, status);
    ASSERT_EQ(3u, answerer.boxes.size());
    EXPECT_EQ(kStopQuestion, answerer.boxes[1]) << "Esc during the run did not ask to stop";
    EXPECT_EQ(
        "Synchronize directories was stopped!\n0 files were copied, 0 files could not be "
        "copied." +
            EnglishCounts({}),
        TimeMasked(answerer.boxes[2].text));
    for (const char* name : {"a", "b", "c"}) {
      EXPECT_FALSE(Exists(desk.Join(std::string("r/") + name))) << name;
    }
  }
}

TEST(RunKeys, EscapeOnceTheStopIsAskedForSaysItIsUnderWay) {
  WindowManager wm;
  if (!wm.Running()) GTEST_SKIP() << wm.reason();
  Desk desk("en_GB.UTF-8");
  WriteFile(desk.Join("s/a"), "new\n");
  WriteFile(desk.Join("r/.keep"), "");
  desk.WriteSetup("Sender=" + desk.Join("s") + "\nRecipient=" + desk.Join("r") + "\n");
  EscapeAtTheCounts answerer({wxID_OK}, 2);
  TPexaApp app;
  RunProgram(app, [&](TPexaDlgClient& dialog) {
    WaitUntilShown(app);
    Select(dialog, kSenderList, "Sender");
    Select(dialog, kRecipientList, "Recipient");
    static_cast<wxCheckBox*>(Item(dialog, kQuietBox))->SetValue(true);
    Click(dialog, res::kStartButton);
  });
  ASSERT_EQ(4u, answerer.boxes.size());
  EXPECT_EQ(kStopQuestion, answerer.boxes[1]);
  EXPECT_EQ(
      (BoxRecord{
          "Synchronize directories is being stopped!\nPlease wait ...", "Message", {"OK"}, true}),
      answerer.boxes[2]);
  EXPECT_EQ(0u, answerer.boxes[3].text.find("Synchronize directories was stopped!"))
      << answerer.boxes[3].text;
}

TEST(RunKeys, AfterAFailedCheckTheFocusIsOnTheControlItIsAbout) {
  struct Case {
    const char* sender;     // the list item chosen, or none
    const char* recipient;  // the list item chosen, or none
    const char* message;
    int focus;
  } cases[] = {
      {nullptr, nullptr, "No sender selected!", kSenderList},
      {"Sender", nullptr, "No recipient selected!", kRecipientList},
      {"Sender", "Sender", "Cannot process this copy!\n\tSender == Recipient!", kRecipientList},
      {"Lost", "Recipient", "Cannot find path: ", kSenderList},
      {"Sender", "Lost", "Cannot find path: ", kRecipientList},
  };
  WindowManager wm;
  if (!wm.Running()) GTEST_SKIP() << wm.reason();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Desk desk("en_GB.UTF-8");
    WriteFile(desk.Join("s/a"), "a\n");
    WriteFile(desk.Join("r/.keep"), "");
    desk.WriteSetup("Sender=" + desk.Join("s") + "\nRecipient=" + desk.Join("r") +
                    "\nLost=" + desk.Join("gone") + "\n");
    PromptAnswerer answerer;
    TPexaApp app;
    RunProgram(app, [&](TPexaDlgClient& dialog) {
      WaitUntilShown(app);
      if (c.sender) Select(dialog, kSenderList, c.sender);
      if (c.recipient) Select(dialog, kRecipientList, c.recipient);
      // Started with Enter from Help, which the run leaves on.
      Focus(dialog, res::kHelpButton);
      ASSERT_TRUE(Xdotool("key Return"));
      EXPECT_TRUE(HandleMessagesUntil([&] { return !answerer.boxes.empty(); }));
      bool focused =
          HandleMessagesUntil([&] { return wxWindow::FindFocus() == Item(dialog, c.focus); }, 2);
      wxWindow* focus = wxWindow::FindFocus();
      EXPECT_TRUE(focused) << "the focus is on " << (focus ? focus->GetId() : 0);
      Click(dialog, res::kCancelButton);
    });
    ASSERT_EQ(1u, answerer.boxes.size());
    EXPECT_EQ(0u, answerer.boxes[0].text.find(c.message)) << answerer.boxes[0].text;
  }
}
