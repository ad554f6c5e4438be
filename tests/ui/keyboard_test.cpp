// The main dialog's keys, pressed for real under a window manager: Enter
// presses OK from every control, Space toggles a check box, Esc acts as
// Cancel, and the focus starts on the sender list.

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>

#include "tests/ui/app_runner.h"
#include "tests/ui/one_entry_desk.h"
#include "tests/ui/prompt_hook.h"
#include "tests/ui/x_screen.h"

namespace {

// Every control that can take the focus.
constexpr int kFocusable[] = {kSenderList,      kRecipientList,         kSubdirectoriesBox,
                              kQuietBox,        kDateTimeRadio,         kFileSizeRadio,
                              kCopyAllRadio,    kDeleteAndCopyAllRadio, res::kLicenseButton,
                              res::kHelpButton, res::kStartButton,      res::kCancelButton};

// The controls whose state a key could change by mistake: both check boxes and the four modes.
constexpr int kButtons[] = {kSubdirectoriesBox, kQuietBox,     kDateTimeRadio,
                            kFileSizeRadio,     kCopyAllRadio, kDeleteAndCopyAllRadio};

// A snapshot in the order of kButtons, so that two of them can be compared as a whole.
std::vector<bool> States(TPexaDlgClient& dialog) {
  std::vector<bool> states;
  for (int id : kButtons) states.push_back(Checked(dialog, id));
  return states;
}

// The focus may move only after messages are handled, so this waits for it before a test sends a
// key, which goes to whatever has the focus. It returns void because ASSERT needs that.
void Focus(TPexaDlgClient& dialog, int id) {
  Item(dialog, id)->SetFocus();
  HandleMessagesUntil([&] { return wxWindow::FindFocus() == Item(dialog, id); }, 2);
  ASSERT_EQ(Item(dialog, id), wxWindow::FindFocus()) << id;
}

}  // namespace

class Keyboard : public OneEntryDesk {};

TEST_F(Keyboard, FocusStartsOnTheSenderList) {
  TPexaApp app;
  RunProgram(app, [&](TPexaDlgClient& dialog) {
    WaitUntilShown(app);
    wxWindow* focus = wxWindow::FindFocus();
    EXPECT_EQ(Item(dialog, kSenderList), focus) << (focus ? focus->GetId() : 0);
    Click(dialog, res::kCancelButton);
  });
}

TEST_F(Keyboard, EnterPressesOkFromEveryControl) {
  PromptAnswerer answerer;
  TPexaApp app;
  // The number of boxes already accounted for; each key press has to bring the list above it.
  std::size_t pressed = 0;
  RunProgram(app, [&](TPexaDlgClient& dialog) {
    WaitUntilShown(app);
    std::vector<bool> before = States(dialog);
    for (int id : kFocusable) {
      SCOPED_TRACE(id);
      Focus(dialog, id);
      ASSERT_TRUE(Xdotool("key Return"));
      // OK starts a run, which finds no sender chosen.
      EXPECT_TRUE(HandleMessagesUntil([&] { return answerer.boxes.size() > pressed; }));
      // Taken from the list rather than counted up by one. If a press brought two boxes, the
      // surplus one would otherwise satisfy the next control's wait at once.
      pressed = answerer.boxes.size();
      EXPECT_EQ(before, States(dialog)) << "Enter changed a check box or mode";
      EXPECT_TRUE(dialog.GetHandle());
    }
    Click(dialog, res::kCancelButton);
  });
  // One box for each of the twelve controls. Even with the focus on Cancel, Help or License, Enter
  // has to act as OK.
  std::vector<BoxRecord> expected(std::size(kFocusable),
                                  {"No sender selected!", "ErrorMessage", {"OK"}, true});
  EXPECT_EQ(expected, answerer.boxes);
}

TEST_F(Keyboard, EnterInAnOpenListChoosesTheItem) {
  PromptAnswerer answerer;
  TPexaApp app;
  RunProgram(app, [&](TPexaDlgClient& dialog) {
    WaitUntilShown(app);
    Focus(dialog, kSenderList);
    ASSERT_TRUE(Xdotool("key alt+Down"));
    // The condition is never true, so this handles messages for the whole second and gives the
    // list time to open. Enter sent too early would reach the closed list and press OK.
    HandleMessagesUntil([] { return false; }, 1);
    ASSERT_TRUE(Xdotool("key Return"));
    EXPECT_TRUE(HandleMessagesUntil([&] { return dialog.GetSelIndex(kSenderList) == 0; }));
    EXPECT_TRUE(answerer.boxes.empty()) << "Enter in the open list pressed OK";
    Click(dialog, res::kCancelButton);
  });
}

TEST_F(Keyboard, SpaceTogglesACheckBoxAndChoosesAMode) {
  PromptAnswerer answerer;
  TPexaApp app;
  RunProgram(app, [&](TPexaDlgClient& dialog) {
    WaitUntilShown(app);
    // The state expected after each key, building on the step before. The subdirectories box
    // starts checked, so the first Space clears it and the second sets it again; quiet then stays
    // on through both mode changes.
    struct Step {
      int focus;
      bool subdirectories;
      bool quiet;
      int mode;
    } steps[] = {
        {kSubdirectoriesBox, false, false, kDateTimeRadio},
        {kSubdirectoriesBox, true, false, kDateTimeRadio},
        {kQuietBox, true, true, kDateTimeRadio},
        {kDeleteAndCopyAllRadio, true, true, kDeleteAndCopyAllRadio},
        {kFileSizeRadio, true, true, kFileSizeRadio},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.focus);
      Focus(dialog, step.focus);
      ASSERT_TRUE(Xdotool("key space"));
      auto reached = [&] {
        return Checked(dialog, kSubdirectoriesBox) == step.subdirectories &&
               Checked(dialog, kQuietBox) == step.quiet && Checked(dialog, step.mode);
      };
      EXPECT_TRUE(HandleMessagesUntil(reached));
      // The wait looks only at the mode that should be on. This makes sure that the other three
      // went off.
      for (int mode : {kDateTimeRadio, kFileSizeRadio, kCopyAllRadio, kDeleteAndCopyAllRadio}) {
        EXPECT_EQ(mode == step.mode, Checked(dialog, mode)) << mode;
      }
    }
    Click(dialog, res::kCancelButton);
  });
  EXPECT_TRUE(answerer.boxes.empty());
}

TEST_F(Keyboard, EscapeActsAsCancelFromEveryControl) {
  // Escape ends the program, so each control needs an app of its own.
  for (int id : kFocusable) {
    SCOPED_TRACE(id);
    PromptAnswerer answerer;
    TPexaApp app;
    int status = RunProgram(
        app,
        [&](TPexaDlgClient& dialog) {
          WaitUntilShown(app);
          Focus(dialog, id);
          // No click on Cancel follows: the key alone has to end the dialog.
          ASSERT_TRUE(Xdotool("key Escape"));
        },
        10);
    EXPECT_EQ(0, status);
    EXPECT_EQ(kDialogCancel, MainDialog(app).GetResult());
    EXPECT_TRUE(answerer.boxes.empty());
  }
}
