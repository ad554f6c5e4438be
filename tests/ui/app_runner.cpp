// The test's desk, the program run inside the test, and the controls as a test reads them.
#include "tests/ui/app_runner.h"

#include <unistd.h>
#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "platform/files.h"
#include "ui/owl/frame_window.h"

// Points the environment and current directory at a temporary tree, runs the application's message
// loop with a test's code queued into it, and works the dialog's controls by id. A Desk is set up
// first, then RunProgram blocks until the program ends while the body acts on the dialog. Lookups
// go through Item, which reports a missing control as a test failure, except in HasItem, which
// only asks. HandleMessages and the waits built on it keep the program going while the body still
// runs.
Desk::Desk(const char* lang) {
  // LC_ALL and LC_MESSAGES take precedence over LANG, so either would hide the language asked for.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", lang, 1);
  setenv("TEMP", temp().c_str(), 1);
  setenv("XDG_CONFIG_HOME", dir_.Join("config").c_str(), 1);
  setenv("XDG_STATE_HOME", dir_.Join("state").c_str(), 1);
  // Written for the sake of its directory: TEMP has to exist before a run puts its lists there.
  WriteFile(temp() + "/.keep", "");
  EXPECT_EQ(0, chdir(dir_.path().c_str()));
  std::string beside = platform::ProgramDirectory() + "/setup.def";
  EXPECT_FALSE(Exists(beside)) << beside << " would be read instead of the test's own";
}

Desk::~Desk() { unsetenv("TEMP"); }

void Desk::WriteSetup(const std::string& content) const {
  WriteFile(dir_.Join("setup.def"), content);
}

int RunProgram(TPexaApp& app, const std::function<void(TPexaDlgClient& dialog)>& body,
               int seconds) {
  wxTimer watchdog;
  watchdog.Bind(wxEVT_TIMER, [&app, seconds](wxTimerEvent&) {
    ADD_FAILURE() << "the program was still running after " << seconds << " s";
    TFrameWindow* frame = app.GetMainWindow();
    // Destroy cannot be vetoed as Close can, so a program that refuses to close still ends.
    if (frame && frame->GetHandle()) frame->GetHandle()->Destroy();
  });
  watchdog.StartOnce(seconds * 1000);
  // The dialog is looked up when the queued call runs, not here, because Run has not started yet.
  wxTheApp->CallAfter([&app, &body] { body(MainDialog(app)); });
  return app.Run();
}

TPexaDlgClient& MainDialog(TPexaApp& app) {
  return *dynamic_cast<TPexaDlgClient*>(app.GetMainWindow()->GetClientWindow());
}

bool HasItem(TPexaDlgClient& dialog, int id) {
  return dialog.GetHandle() && dialog.GetHandle()->FindWindow(id);
}

wxWindow* Item(TPexaDlgClient& dialog, int id) {
  wxWindow* item = dialog.GetHandle() ? dialog.GetHandle()->FindWindow(id) : nullptr;
  EXPECT_TRUE(item) << "no control " << id;
  return item;
}

// The handlers run before this returns, so after a click on the start button the whole run, boxes
// included, is over.
void Click(TPexaDlgClient& dialog, int id) {
  wxWindow* item = Item(dialog, id);
  if (!item) return;
  wxEventType type = wxEVT_BUTTON;
  if (dynamic_cast<wxRadioButton*>(item)) type = wxEVT_RADIOBUTTON;
  if (dynamic_cast<wxCheckBox*>(item)) type = wxEVT_CHECKBOX;
  wxCommandEvent event(type, id);
  event.SetEventObject(item);
  item->HandleWindowEvent(event);
}

std::string Label(TPexaDlgClient& dialog, int id) {
  wxWindow* item = Item(dialog, id);
  return item ? item->GetLabel().utf8_string() : std::string();
}

bool Checked(TPexaDlgClient& dialog, int id) {
  wxWindow* item = Item(dialog, id);
  if (auto* box = dynamic_cast<wxCheckBox*>(item)) return box->GetValue();
  if (auto* radio = dynamic_cast<wxRadioButton*>(item)) return radio->GetValue();
  ADD_FAILURE() << id << " is no check box or radio button";
  return false;
}

std::vector<std::string> Items(TPexaDlgClient& dialog, int id) {
  std::vector<std::string> items;
  auto* list = dynamic_cast<wxChoice*>(Item(dialog, id));
  if (!list) return items;
  for (unsigned i = 0; i < list->GetCount(); ++i) items.push_back(list->GetString(i).utf8_string());
  return items;
}

void Select(TPexaDlgClient& dialog, int id, const std::string& text) {
  auto* list = dynamic_cast<wxChoice*>(Item(dialog, id));
  ASSERT_TRUE(list);
  int index = list->FindString(wxString::FromUTF8(text), true);
  ASSERT_NE(wxNOT_FOUND, index) << text;
  // SetSelection sends no wxEVT_CHOICE, so handlers of that event do not run.
  list->SetSelection(index);
}

void HandleMessages() {
  for (int i = 0; i < 5; ++i) wxTheApp->Yield(true);
}

void WaitUntilShown(TPexaApp& app) {
  wxFrame* frame = app.GetMainWindow()->GetHandle();
  // The result is ignored: a frame that never becomes active costs 2 s, and the test goes on.
  HandleMessagesUntil([frame] { return frame->IsShownOnScreen() && frame->IsActive(); }, 2);
  for (int i = 0; i < 10; ++i) {
    wxMilliSleep(20);
    HandleMessages();
  }
}

bool HandleMessagesUntil(const std::function<bool()>& done, int seconds) {
  // Fifty rounds of 20 ms make a second, so 2 s are 100 rounds; time spent handling messages comes
  // on top.
  for (int i = 0; i < seconds * 50; ++i) {
    if (done()) return true;
    wxMilliSleep(20);
    HandleMessages();
  }
  return done();
}

void ChooseSenderAndRecipient(TPexaDlgClient& dialog, bool quiet) {
  Select(dialog, kSenderList, "Sender");
  Select(dialog, kRecipientList, "Recipient");
  static_cast<wxCheckBox*>(Item(dialog, kQuietBox))->SetValue(quiet);
}
