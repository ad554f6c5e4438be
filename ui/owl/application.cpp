// The application object: start-up, the message loop until the main window goes, boxes.
#include "ui/owl/application.h"

#include <wx/evtloop.h>

#include "platform/language.h"
#include "ui/owl/frame_window.h"
#include "ui/owl/message_box.h"
#include "ui/owl/text.h"

namespace {

// Set by the constructor and cleared by the destructor; a second application object would take the
// place of the first.
TApplication* application_object = nullptr;

// Message boxes speak the system's language, as the system's own boxes do.
bool SystemIsGerman() { return platform::IsGerman(platform::SystemDefaultLanguageId()); }

}  // namespace

TApplication* GetApplicationObject() { return application_object; }

TApplication::TApplication(const char* name) : name_(name) { application_object = this; }

TApplication::~TApplication() {
  // The window goes while the global pointer is still set, so code that runs during its
  // destruction can still reach the application.
  main_window_.reset();
  if (application_object == this) application_object = nullptr;
}

int TApplication::Run() {
  InitInstance();
  // Without a window nothing would ever end the loop, so it is not started.
  if (!main_window_ || !main_window_->GetHandle()) return 0;
  wxGUIEventLoop loop;
  // Set only while the loop runs, which is how MainWindowDestroyed knows whether there is a loop
  // to end.
  loop_ = &loop;
  int status = loop.Run();
  loop_ = nullptr;
  return status;
}

bool TApplication::CanClose() { return !main_window_ || main_window_->CanClose(); }

int TApplication::MessageBox(wxWindow* owner, const char* text, const char* caption, unsigned type,
                             const char* help_label) {
  // No icon flag: the box shows none.
  long style = wxCENTRE;
  // Without this flag wxWidgets may choose a parent window by itself.
  if (!owner) style |= wxDIALOG_NO_PARENT;
  bool help = (type & MB_HELP) && help_label;
  if (help) style |= wxHELP;
  bool german = SystemIsGerman();
  int answer;
  // The help bit is masked out so that an OK/Cancel box with a help button still gets its Cancel;
  // every other type becomes an OK-only box.
  if ((type & ~MB_HELP) == MB_OKCANCEL) {
    TMessageBox box(owner, owl::FromBytes(text), owl::FromBytes(caption),
                    style | wxOK | wxCANCEL | wxOK_DEFAULT);
    box.SetOKCancelLabels("OK", german ? "Abbrechen" : "Cancel");
    if (help) box.SetHelpLabel(owl::FromBytes(help_label));
    answer = box.ShowModal();
  } else {
    TMessageBox box(owner, owl::FromBytes(text), owl::FromBytes(caption), style | wxOK);
    box.SetOKLabel("OK");
    if (help) box.SetHelpLabel(owl::FromBytes(help_label));
    answer = box.ShowModal();
    // An OK-only box gives OK however it is closed, but for its own button.
    if (answer != wxID_HELP) answer = wxID_OK;
  }
  if (answer == wxID_HELP) return IDHELP;
  // Closing an OK/Cancel box without choosing a button counts as Cancel.
  return answer == wxID_OK ? IDOK : IDCANCEL;
}

void TApplication::InitInstance() {
  InitMainWindow();
  if (!main_window_) return;
  main_window_->Create();
  // nCmdShow is read only now because an override of InitMainWindow may change it, as TPexaApp
  // does.
  main_window_->ShowWindow(nCmdShow);
}

void TApplication::SetMainWindow(std::unique_ptr<TFrameWindow> window) {
  // A window set earlier is destroyed here; null is accepted and leaves the application without
  // one.
  main_window_ = std::move(window);
  if (main_window_) main_window_->application_ = this;
}

void TApplication::MainWindowDestroyed(TFrameWindow* window) {
  // Only the main window's end stops the program; Run then returns the 0 given to ScheduleExit.
  if (window != main_window_.get()) return;
  if (loop_) loop_->ScheduleExit(0);
}
