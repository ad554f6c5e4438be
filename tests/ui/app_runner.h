// Runs the real application inside a test and drives its dialog.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "ui/app.h"
#include "ui/main_dialog.h"

class wxWindow;

/// A test's surroundings: a temporary directory as the current directory
/// (setup.def goes there), TEMP inside it, no setup.def in the user's
/// configuration, the run log inside it, and the language of `lang` ("de_AT.UTF-8", "en_GB.UTF-8").
class Desk {
 public:
  explicit Desk(const char* lang);
  /// TEMP goes with the directory: the next Desk's temporary directory must not be looked for
  /// there.
  ~Desk();

  /// Writes setup.def into the current directory.
  void WriteSetup(const std::string& content) const;
  std::string Join(const std::string& relative) const { return dir_.Join(relative); }
  std::string temp() const { return dir_.Join("tmp"); }

 private:
  ScopedTempDir dir_;
};

/// Runs `app` as the program does. Once its window is up and messages flow,
/// `body` runs inside the message loop with the main dialog. Returns Run's
/// status. A program still running after `seconds` fails the test and is ended.
int RunProgram(TPexaApp& app, const std::function<void(TPexaDlgClient& dialog)>& body,
               int seconds = 30);

/// The main dialog of a running program.
TPexaDlgClient& MainDialog(TPexaApp& app);

/// A control of the dialog's window, by id; fails the test when missing.
wxWindow* Item(TPexaDlgClient& dialog, int id);
/// The control exists (the gauge, for instance, is not always made).
bool HasItem(TPexaDlgClient& dialog, int id);
/// Sends the click notification of control `id`, as a click would, without
/// changing the control's state first.
void Click(TPexaDlgClient& dialog, int id);
/// Text of a control, UTF-8.
std::string Label(TPexaDlgClient& dialog, int id);
/// Check state of a check box or radio button as the control shows it.
bool Checked(TPexaDlgClient& dialog, int id);
/// Items of a drop-down list as shown, UTF-8.
std::vector<std::string> Items(TPexaDlgClient& dialog, int id);
/// Selects the list item showing `text`.
void Select(TPexaDlgClient& dialog, int id, const std::string& text);
/// Chooses the entries "Sender" and "Recipient" and sets the check box
/// "no copy/create messages ?" to `quiet`.
void ChooseSenderAndRecipient(TPexaDlgClient& dialog, bool quiet);
/// Lets the program handle its pending messages.
void HandleMessages();
/// Lets messages flow until the frame is on the screen and active.
void WaitUntilShown(TPexaApp& app);
/// Lets messages flow until `done` holds, for up to `seconds`; whether it holds.
bool HandleMessagesUntil(const std::function<bool()>& done, int seconds = 5);
