// The application: the frame around the main dialog, and the end of the program while a run works.
#include "ui/app.h"

#include "platform/open_files.h"
#include "resources/resource_ids.h"
#include "ui/main_dialog.h"

namespace {

constexpr char kApplicationName[] = "Velmar v0.6b";

std::unique_ptr<TDialog> MainDialogUnless(std::unique_ptr<TDialog> client) {
  if (client) return client;
  return std::make_unique<TPexaDlgClient>(nullptr, res::kMainDialog, nullptr);
}

}  // namespace

int OwlMain(int, char*[]) {
  // A run holds directories open by the hundred.
  platform::RaiseOpenFileLimit();
  TPexaApp app;
  return app.Run();
}

TPexaApp::TPexaApp() : TApplication(kApplicationName) {}

bool TPexaApp::CanClose() {
  TFrameWindow* frame = GetMainWindow();
  auto* dialog = frame ? dynamic_cast<TPexaDlgClient*>(frame->GetClientWindow()) : nullptr;
  if (dialog && dialog->RunWorking()) {
    dialog->AskToStopRun();
    return false;
  }
  return TApplication::CanClose();
}

void TPexaApp::InitInstance() { TApplication::InitInstance(); }

void TPexaApp::InitMainWindow() {
  // Every start request opens a normal window, except a hidden start and a
  // minimised one that is not to take the focus.
  if (nCmdShow != SW_HIDE && nCmdShow != SW_SHOWMINNOACTIVE) nCmdShow = SW_SHOWNORMAL;
  auto frame = std::make_unique<TSDIDecFrame>(nullptr, GetName().c_str(), nullptr, false, nullptr);
  frame->SetFlag(wfShrinkToClient);
  frame->InsertStatusBar();
  frame->SetIcon(nullptr, res::kProgramIcon);
  frame->SetIconSm(nullptr, res::kProgramIcon);
  SetMainWindow(std::move(frame));
}

TSDIDecFrame::TSDIDecFrame(wxWindow* parent, const char* title, std::unique_ptr<TDialog> client,
                           bool track_menu_selection, TModule* module)
    : TDecoratedFrame(parent, title, MainDialogUnless(std::move(client)), track_menu_selection,
                      module) {}

TSDIDecFrame::~TSDIDecFrame() = default;
