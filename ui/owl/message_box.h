#pragma once

#include <wx/msgdlg.h>

/// A message box whose width leaves room for its whole caption in the
/// window manager's title bar, with the caption always set, even where it
/// equals wxWidgets' default "Message", which the native box drops.
class TMessageBox : public wxGenericMessageDialog {
 public:
  TMessageBox(wxWindow* owner, const wxString& text, const wxString& caption, long style);

  /// Lays the box out on its first showing, then shows it; a modal hook is
  /// called once, with the box laid out.
  int ShowModal() override;

  /// Width of a box whose title bar shows `caption` whole, in pixels.
  static int CaptionRoom(const wxString& caption);

 protected:
  void AddMessageDialogDetails(wxSizer* sizer) override;

 private:
  bool laid_out_ = false;
};
