// The program's message box: its whole text and its whole caption on the
// screen it opens on, whatever their length.
#pragma once

#include <wx/msgdlg.h>

class wxKeyEvent;
class wxScrolledWindow;

/// A message box without icon. Lines too wide for the screen are broken
/// (after a path separator or a space where one fits), a text too tall for
/// it scrolls, and the box is wide enough for its whole caption in the
/// window manager's title bar. The caption is always set, even where it
/// equals wxWidgets' default "Message", which the native box drops.
class TMessageBox : public wxGenericMessageDialog {
 public:
  TMessageBox(wxWindow* owner, const wxString& text, const wxString& caption, long style);

  /// Lays the box out on its first showing, then shows it; a modal hook is
  /// called once, with the box laid out.
  int ShowModal() override;

  /// Width of a box whose title bar shows `caption` whole, in pixels.
  static int CaptionRoom(const wxString& caption);

 private:
  void CreateLayout();
  /// The text as a control: itself where it is no higher than `max_height`,
  /// else inside a pane of that height that scrolls.
  wxWindow* CreateTextArea(const wxString& text, int max_height);
  /// The page and arrow keys scroll a text that does not fit.
  void OnCharHook(wxKeyEvent& event);

  wxScrolledWindow* pane_ = nullptr;
  bool laid_out_ = false;
};
