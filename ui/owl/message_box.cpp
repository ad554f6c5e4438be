#include "ui/owl/message_box.h"

#include <wx/dcscreen.h>
#include <wx/settings.h>
#include <wx/sizer.h>

TMessageBox::TMessageBox(wxWindow* owner, const wxString& text, const wxString& caption, long style)
    : wxGenericMessageDialog(owner, text, caption, style) {}

int TMessageBox::ShowModal() {
  if (!laid_out_) {
    laid_out_ = true;
    DoCreateMsgdialog();
  }
  return wxDialog::ShowModal();
}

int TMessageBox::CaptionRoom(const wxString& caption) {
  // Window managers draw the title in a font of their own, mostly bold and
  // no larger than the system's; around it stand the icon and up to four
  // buttons about as wide as the bar is high, plus the frame's edges.
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Bold();
  wxScreenDC dc;
  dc.SetFont(font);
  wxSize text = dc.GetTextExtent(caption);
  constexpr int kBarItems = 6;
  int bar = text.y + 8;
  return text.x + kBarItems * bar;
}

void TMessageBox::AddMessageDialogDetails(wxSizer* sizer) {
  // An empty row as wide as the caption needs.
  sizer->Add(CaptionRoom(GetTitle()), 0);
}
