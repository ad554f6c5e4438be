// The keyboard around a run, with real keys under a window manager: Esc
// during a run asks the stop question whatever has the focus, and after a
// failed check the focus is on the control the message is about.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <wx/checkbox.h>

#include "platform/copy_hooks.h"
#include "tests/ui/app_runner.h"
#include "tests/ui/prompt_hook.h"
#include "tests/ui/x_screen.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

const BoxRecord kStopQuestion = {"Stop synchronize directories after the current file ?",
                                 "Message",
                                 {"OK", "Cancel"},
                                 true};

// Holds the run's first copy at its source until released, so that a key
// pressed meanwhile meets a run that is working.
class HoldFirstCopy : public platform::CopyHooks {
 public:
  HoldFirstCopy() { platform::SetCopyHooks(this); }
  ~HoldFirstCopy() override {
    Release();
    platform::SetCopyHooks(nullptr);
  }

  void SourceReached(const std::string&) override {
    std::unique_lock<std::mutex> lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }
  /// Waits up to 10 s for a copy to be held; whether one is.
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return reached_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool released_ = false;
};

void Focus(TPexaDlgClient& dialog, int id) {
  Item(dialog, id)->SetFocus();
  HandleMessagesUntil([&] { return wxWindow::FindFocus() == Item(dialog, id); }, 2);
  ASSERT_EQ(Item(dialog, id), wxWindow::FindFocus()) << id;
}

bool Asked(const PromptAnswerer& answerer, const BoxRecord& box) {
  return std::find(answerer.boxes.begin(), answerer.boxes.end(), box) != answerer.boxes.end();
}

}  // namespace

TEST(RunKeys, EscapeDuringARunStartedWithEnterAsksToStop) {
  // Enter starts the run from the control that has the focus; all but Help
  // and Cancel are switched off while it works.
  constexpr int kStartFocus[] = {kSenderList,    kRecipientList,      kQuietBox,
                                 kCopyAllRadio,  res::kStartButton,   res::kHelpButton,
                                 res::kCancelButton};
  WindowManager wm;
  if (!wm.Running()) GTEST_SKIP() << wm.reason();
  for (int start : kStartFocus) {
    SCOPED_TRACE(start);
    Desk desk("en_GB.UTF-8");
    for (const char* name : {"a", "b", "c"}) WriteFile(desk.Join(std::string("s/") + name), "new\n");
    WriteFile(desk.Join("r/.keep"), "");
    desk.WriteSetup("Sender=" + desk.Join("s") + "\nRecipient=" + desk.Join("r") + "\n");
    HoldFirstCopy hold;
    // Cancel on the question: the run goes on.
    PromptAnswerer answerer({wxID_CANCEL});
    TPexaApp app;
    int status = RunProgram(app, [&](TPexaDlgClient& dialog) {
      WaitUntilShown(app);
      Select(dialog, kSenderList, "Sender");
      Select(dialog, kRecipientList, "Recipient");
      static_cast<wxCheckBox*>(Item(dialog, kQuietBox))->SetValue(true);
      Focus(dialog, start);
      // As the user: Enter, and Esc once the run works (its first copy is
      // held); the copy goes on once the question was answered, or after 5 s
      // without one.
      std::thread user([&] {
        if (!hold.WaitUntilHeld()) return;
        Xdotool("key Escape");
        auto deadline = steady_clock::now() + std::chrono::seconds(5);
        while (answerer.boxes.size() < 2 && steady_clock::now() < deadline) {
          std::this_thread::sleep_for(milliseconds(20));
        }
        hold.Release();
      });
      ASSERT_TRUE(Xdotool("key Return"));
      // The run ends inside the click that Enter gave, and closes the dialog.
      HandleMessagesUntil([&] { return !dialog.GetHandle(); }, 20);
      user.join();
    });
    EXPECT_EQ(0, status);
    EXPECT_TRUE(Asked(answerer, kStopQuestion)) << "Esc during the run did not ask to stop";
    ASSERT_FALSE(answerer.boxes.empty());
    EXPECT_EQ("Synchronize directories successful completed!", answerer.boxes.back().text);
    for (const char* name : {"a", "b", "c"}) {
      EXPECT_EQ("new\n", ReadFile(desk.Join(std::string("r/") + name))) << name;
    }
  }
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
      bool focused = HandleMessagesUntil(
          [&] { return wxWindow::FindFocus() == Item(dialog, c.focus); }, 2);
      wxWindow* focus = wxWindow::FindFocus();
      EXPECT_TRUE(focused) << "the focus is on " << (focus ? focus->GetId() : 0);
      Click(dialog, res::kCancelButton);
    });
    ASSERT_EQ(1u, answerer.boxes.size());
    EXPECT_EQ(0u, answerer.boxes[0].text.find(c.message)) << answerer.boxes[0].text;
  }
}
