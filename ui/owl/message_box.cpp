// The program's message box, laid out by its text's drawn size and the screen's.
#include "ui/owl/message_box.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/dcscreen.h>
#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "ui/owl/text_wrap.h"

namespace {

// Room around the text and the buttons, as wxWidgets' own box leaves it.
constexpr int kMargin = 10;
// What the window manager's frame may take beside and below the box, on
// top of its title bar.
constexpr int kFrameEdge = 8;

int TitleBarHeight() {
  wxScreenDC dc;
  dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Bold());
  return dc.GetTextExtent("Mg").y + 8;
}

// Scrolled with the keys of the box; it never takes the focus from the buttons.
class TextPane : public wxScrolledWindow {
 public:
  explicit TextPane(wxWindow* parent)
      : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL) {}
  bool AcceptsFocus() const override { return false; }
  bool AcceptsFocusFromKeyboard() const override { return false; }
};

}  // namespace

TMessageBox::TMessageBox(wxWindow* owner, const wxString& text, const wxString& caption, long style)
    : wxGenericMessageDialog(owner, text, caption, style) {}

int TMessageBox::ShowModal() {
  if (!laid_out_) {
    laid_out_ = true;
    CreateLayout();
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

void TMessageBox::CreateLayout() {
  wxDialog::Create(GetParent(), wxID_ANY, GetTitle(), wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE);
  long style = GetMessageDialogStyle();
  auto* buttons = new wxStdDialogButtonSizer();
  wxButton* chosen = nullptr;
  if (style & wxOK) {
    chosen = new wxButton(this, wxID_OK, GetOKLabel());
    buttons->AddButton(chosen);
  }
  if (style & wxCANCEL) {
    auto* cancel = new wxButton(this, wxID_CANCEL, GetCancelLabel());
    buttons->AddButton(cancel);
    if ((style & wxCANCEL_DEFAULT) || !chosen) chosen = cancel;
  }
  if (style & wxHELP) {
    auto* help = new wxButton(this, wxID_HELP, GetHelpLabel());
    buttons->AddButton(help);
    help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_HELP); });
  }
  buttons->Realize();
  if (chosen) {
    chosen->SetDefault();
    chosen->SetFocus();
  }

  // The box with its frame must fit the screen it opens on.
  wxDisplay display(GetParent() ? GetParent() : static_cast<wxWindow*>(this));
  wxRect screen = display.GetClientArea();
  int max_width = screen.width - 2 * kFrameEdge;
  int max_text_height =
      screen.height - TitleBarHeight() - kFrameEdge - 3 * kMargin - buttons->GetMinSize().y;
  // Room for a scroll bar is kept in any case: whether one is needed is
  // known only once the lines are broken.
  int text_width = max_width - 2 * kMargin - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this);

  wxClientDC dc(this);
  dc.SetFont(GetFont());
  wxString text = owl::WrapToWidth(
      GetMessage(), text_width, [&dc](const wxString& line) { return dc.GetTextExtent(line).x; });

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(CreateTextArea(text, std::max(max_text_height, 2 * dc.GetCharHeight())), 0,
           wxLEFT | wxRIGHT | wxTOP, kMargin);
  // An empty row as wide as the caption needs.
  top->Add(std::min(CaptionRoom(GetTitle()), max_width), 0);
  top->Add(buttons, 0, wxEXPAND | wxALL, kMargin);
  SetSizerAndFit(top);
  wxSize size = GetSize();
  if (size.x < size.y * 3 / 2) {
    size.x = std::min(size.y * 3 / 2, max_width);
    SetSize(size);
  }
  Centre(wxBOTH | wxCENTER_FRAME);
  if (pane_) Bind(wxEVT_CHAR_HOOK, &TMessageBox::OnCharHook, this);
}

wxWindow* TMessageBox::CreateTextArea(const wxString& text, int max_height) {
  auto* shown = new wxStaticText(this, wxID_ANY, text);
  if (shown->GetBestSize().y <= max_height) return shown;
  shown->Destroy();

  pane_ = new TextPane(this);
  shown = new wxStaticText(pane_, wxID_ANY, text);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(shown);
  pane_->SetSizer(sizer);
  pane_->SetScrollRate(0, std::max(1, pane_->GetCharHeight()));
  int bar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, pane_);
  pane_->SetMinSize(wxSize(shown->GetBestSize().x + bar, max_height));
  pane_->FitInside();
  return pane_;
}

void TMessageBox::OnCharHook(wxKeyEvent& event) {
  int x = 0;
  int y = 0;
  pane_->GetViewStart(&x, &y);
  int unit = 1;
  pane_->GetScrollPixelsPerUnit(nullptr, &unit);
  int page = std::max(1, pane_->GetClientSize().y / std::max(1, unit) - 1);
  int to = y;
  switch (event.GetKeyCode()) {
    case WXK_UP:
      to = y - 1;
      break;
    case WXK_DOWN:
      to = y + 1;
      break;
    case WXK_PAGEUP:
      to = y - page;
      break;
    case WXK_PAGEDOWN:
      to = y + page;
      break;
    case WXK_HOME:
      to = 0;
      break;
    case WXK_END:
      to = pane_->GetVirtualSize().y;
      break;
    default:
      event.Skip();
      return;
  }
  // Scroll takes -1 as "leave as it is"; the far end is cut to the range.
  pane_->Scroll(x, std::max(0, to));
}
