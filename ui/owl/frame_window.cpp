// The frame: its size around the client, its icon, and its close when the client goes.
#include "ui/owl/frame_window.h"

#include <algorithm>

#include <wx/frame.h>
#include <wx/image.h>
#include <wx/settings.h>

#include "ui/owl/application.h"
#include "ui/owl/decorated_frame.h"
#include "ui/owl/dialog.h"
#include "ui/owl/text.h"

// Builds a top-level window around a client dialog and ties their lifetimes together. Icons and
// title are collected first; Create then makes the frame, its decorations and the client, and
// ShowWindow puts it on the screen. When the client's window is destroyed, a posted close runs
// through OnClose, and the frame's own destruction is reported to the application. A null window_
// marks a frame not yet created or already gone, which most handlers check.
TFrameWindow::TFrameWindow(wxWindow* parent, const char* title, std::unique_ptr<TDialog> client)
    : parent_(parent), title_(title), client_(std::move(client)) {}

TFrameWindow::~TFrameWindow() {
  // Clearing window_ before the client is reset makes OnClientDestroyed return early, so no close
  // is posted to a frame about to be deleted. The client goes first, while its parent still
  // exists.
  if (window_) {
    window_->Unbind(wxEVT_DESTROY, &TFrameWindow::OnDestroy, this);
    wxFrame* window = window_;
    window_ = nullptr;
    client_.reset();
    delete window;
  }
}

bool TFrameWindow::SetIcon(TModule*, int res_id) {
  const char* const* xpm = owl::FindIconXpm(res_id);
  if (!xpm) return false;
  icons_.AddIcon(wxIcon(xpm));
  return true;
}

bool TFrameWindow::SetIconSm(TModule*, int res_id) {
  const char* const* xpm = owl::FindIconXpm(res_id);
  if (!xpm) return false;
  wxImage image(xpm);
  int size = wxSystemSettings::GetMetric(wxSYS_SMALLICON_X);
  if (size <= 0) size = 16;
  // A 32-pixel icon becomes 16 x 16 when the system's small size is 16; one already that wide is
  // left unscaled.
  if (image.IsOk() && image.GetWidth() != size) image.Rescale(size, size, wxIMAGE_QUALITY_HIGH);
  wxIcon icon;
  if (image.IsOk()) icon.CopyFromBitmap(wxBitmap(image));
  if (!icon.IsOk()) icon = wxIcon(xpm);
  icons_.AddIcon(icon);
  return true;
}

void TFrameWindow::Create() {
  if (window_) return;
  window_ = new wxFrame(parent_, wxID_ANY, owl::FromBytes(title_), wxDefaultPosition, wxDefaultSize,
                        wxDEFAULT_FRAME_STYLE | wxCLIP_CHILDREN);
  window_->Bind(wxEVT_CLOSE_WINDOW, &TFrameWindow::OnClose, this);
  window_->Bind(wxEVT_DESTROY, &TFrameWindow::OnDestroy, this);
  // The icons are handed over only here, so SetIcon and SetIconSm have to be called before Create.
  if (!icons_.IsEmpty()) window_->SetIcons(icons_);
  CreateDecorations(window_);
  if (!client_) return;
  client_->Create(window_);
  wxWindow* client_window = client_->GetHandle();
  if (!client_window) return;
  client_window->Bind(wxEVT_DESTROY, &TFrameWindow::OnClientDestroyed, this);
  if (!(flags_ & wfShrinkToClient)) return;
  window_->SetClientSize(client_window->GetSize());
  window_->SetMinClientSize(client_window->GetSize());
  // Instead of wxWidgets' stretching of a lone child over the whole frame,
  // whose controls would then sit in its top left corner.
  window_->Bind(wxEVT_SIZE, &TFrameWindow::OnSize, this);
}

void TFrameWindow::OnSize(wxSizeEvent&) {
  wxWindow* client_window = client_ ? client_->GetHandle() : nullptr;
  if (!window_ || !client_window) return;
  wxSize room = window_->GetClientSize();
  wxSize size = client_window->GetSize();
  // With 500 pixels of room a 300-pixel client starts at 100; with 200 the offset of -50 becomes
  // 0, keeping its top left corner visible.
  client_window->Move(std::max(0, (room.x - size.x) / 2), std::max(0, (room.y - size.y) / 2));
}

void TFrameWindow::ShowWindow(int show_command) {
  if (!window_ || show_command == SW_HIDE) return;
  switch (show_command) {
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      window_->Iconize(true);
      break;
    case SW_SHOWMAXIMIZED:
      window_->Maximize(true);
      break;
  }
  // SW_MINIMIZE iconizes without activating, while SW_SHOWMINIMIZED does both.
  bool activate = show_command != SW_SHOWMINNOACTIVE && show_command != SW_SHOWNOACTIVATE &&
                  show_command != SW_SHOWNA && show_command != SW_MINIMIZE;
  if (activate) {
    window_->Show();
  } else {
    window_->ShowWithoutActivating();
  }
}

bool TFrameWindow::CanClose() { return !client_ || client_->CanClose(); }

void TFrameWindow::OnClose(wxCloseEvent& event) {
  bool may_close = application_ ? application_->CanClose() : CanClose();
  // A close that cannot be vetoed goes ahead whatever CanClose answered.
  if (!may_close && event.CanVeto()) {
    event.Veto();
    return;
  }
  window_->Destroy();
}

void TFrameWindow::OnDestroy(wxWindowDestroyEvent& event) {
  event.Skip();
  // Destroy events of child windows propagate up to the frame too; only its own may end the
  // message loop.
  if (event.GetEventObject() != window_) return;
  window_ = nullptr;
  if (application_) application_->MainWindowDestroyed(this);
}

void TFrameWindow::OnClientDestroyed(wxWindowDestroyEvent& event) {
  event.Skip();
  if (!window_) return;
  // Posted, not done inside the call that closed the client: that call may
  // still be running on the client's behalf.
  window_->CallAfter([this] {
    if (window_) window_->Close();
  });
}

void TDecoratedFrame::CreateDecorations(wxFrame* window) {
  // Below the client, so that the client keeps its own size.
  if (status_bar_) window->CreateStatusBar(1);
}
