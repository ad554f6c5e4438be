// A dialog made from its template: its controls, its clicks, Enter and Esc, focus and closing.
#include "ui/owl/dialog.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "ui/owl/text.h"

namespace {

// The template's font, MS Sans Serif at 8 points, has dialog base units of
// 6 x 13 pixels: a dialog unit is 6/4 pixels wide and 13/8 pixels high.
constexpr double kTemplateBaseX = 6.0;
constexpr double kTemplateBaseY = 13.0;

// GTK gives check boxes and radio buttons a minimum height that a 12-unit
// rectangle may not reach; such a control keeps its row's centre instead.
void FitHeight(wxWindow* control, const wxRect& rect) {
  int height = std::max(rect.height, control->GetBestSize().y);
  control->SetSize(rect.x, rect.y - (height - rect.height) / 2, rect.width, height);
}

}  // namespace

TDialog::TDialog(wxWindow* parent, int res_id, TModule*) : parent_(parent), res_id_(res_id) {}

TDialog::~TDialog() {
  if (focus_frame_) focus_frame_->Unbind(wxEVT_ACTIVATE, &TDialog::OnFrameActivated, this);
  if (window_) {
    handler_depth_ = 0;
    Destroy(kDialogCancel);
  }
}

void TDialog::Create(wxWindow* parent) {
  if (window_) return;
  const owl::DialogTemplate* dialog = owl::FindDialogTemplate(res_id_);
  if (!dialog) return;
  if (!parent) parent = parent_;
  window_ = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                        wxTAB_TRAVERSAL | wxBORDER_NONE);
  window_->SetSize(window_->ConvertDialogToPixels(wxSize(dialog->width, dialog->height)));
  for (std::size_t i = 0; i < dialog->control_count; ++i) CreateControl(dialog->controls[i]);
  window_->Bind(wxEVT_BUTTON, &TDialog::OnClicked, this);
  window_->Bind(wxEVT_RADIOBUTTON, &TDialog::OnClicked, this);
  window_->Bind(wxEVT_CHECKBOX, &TDialog::OnClicked, this);
  window_->Bind(wxEVT_DESTROY, &TDialog::OnWindowDestroyed, this);
  // On the frame: the keys of every control come there, and so do those
  // pressed while a control that had the focus is switched off, which takes
  // the focus from it.
  key_frame_ = wxGetTopLevelParent(window_);
  if (key_frame_) key_frame_->Bind(wxEVT_CHAR_HOOK, &TDialog::OnCharHook, this);
  SetupWindow();
}

void TDialog::CreateControl(const owl::ControlTemplate& control) {
  wxRect rect(window_->ConvertDialogToPixels(wxPoint(control.x, control.y)),
              window_->ConvertDialogToPixels(wxSize(control.w, control.h)));
  wxString text = owl::FromBytes(control.text);
  int id = control.id == owl::kNoId ? wxID_ANY : control.id;
  switch (control.kind) {
    case owl::ControlKind::kStatic: {
      long align = (control.style & owl::kCentered) ? wxALIGN_CENTRE_HORIZONTAL : wxALIGN_LEFT;
      new wxStaticText(window_, id, text, rect.GetPosition(), rect.GetSize(),
                       align | wxST_NO_AUTORESIZE);
      break;
    }
    case owl::ControlKind::kPushButton:
      new wxButton(window_, id, text, rect.GetPosition(), rect.GetSize());
      break;
    case owl::ControlKind::kGroupBox:
      new wxStaticBox(window_, id, text, rect.GetPosition(), rect.GetSize());
      break;
    case owl::ControlKind::kEtchedFrame:
      rect.height = std::max(rect.height, 2);
      new wxStaticLine(window_, id, rect.GetPosition(), rect.GetSize(), wxLI_HORIZONTAL);
      break;
    case owl::ControlKind::kRadioButton: {
      long group = (control.style & owl::kGroup) ? wxRB_GROUP : 0;
      auto* radio = new wxRadioButton(window_, id, text, rect.GetPosition(), rect.GetSize(), group);
      // GTK ignores wxALIGN_RIGHT for radio buttons; mirrored, the text
      // stands left of the button, right-aligned.
      if (control.style & owl::kTextLeft) radio->SetLayoutDirection(wxLayout_RightToLeft);
      FitHeight(radio, rect);
      // GTK cannot switch off a radio button that is alone in its group; a
      // hidden partner takes the "on" when it is switched off.
      if (group) {
        auto* partner =
            new wxRadioButton(window_, wxID_ANY, wxString(), rect.GetPosition(), wxSize(1, 1), 0);
        partner->Hide();
        partners_[control.id] = partner;
      }
      break;
    }
    case owl::ControlKind::kCheckBox:
      FitHeight(new wxCheckBox(window_, id, text, rect.GetPosition(), rect.GetSize()), rect);
      break;
  }
}

void TDialog::CmOk() {
  if (CanClose()) Destroy(kDialogOk);
}

void TDialog::CmCancel() { Destroy(kDialogCancel); }

void TDialog::Destroy(int result) {
  if (!window_) return;
  result_ = result;
  if (handler_depth_ > 0) {
    window_->Hide();
    destroy_pending_ = true;
    return;
  }
  wxPanel* window = Release();
  window->Destroy();
}

wxWindow* TDialog::GetHandle() const { return window_; }

wxRect TDialog::MapTemplatePixels(int x, int y, int w, int h) const {
  if (!window_) return wxRect(x, y, w, h);
  // Pixels per dialog unit of this dialog's font, measured over many units
  // so that rounding does not distort the layout.
  constexpr int kUnits = 1000;
  wxSize units = window_->ConvertDialogToPixels(wxSize(kUnits, kUnits));
  double sx = units.x / static_cast<double>(kUnits) * 4.0 / kTemplateBaseX;
  double sy = units.y / static_cast<double>(kUnits) * 8.0 / kTemplateBaseY;
  return wxRect(wxRound(x * sx), wxRound(y * sy), wxRound(w * sx), wxRound(h * sy));
}

wxWindow* TDialog::GetDlgItem(int id) const { return window_ ? window_->FindWindow(id) : nullptr; }

void TDialog::SetDlgItemText(int id, const char* text) {
  if (wxWindow* item = GetDlgItem(id)) item->SetLabel(owl::FromBytes(text));
}

void TDialog::CheckDlgButton(int id, bool checked) {
  wxWindow* item = GetDlgItem(id);
  if (auto* box = dynamic_cast<wxCheckBox*>(item)) {
    box->SetValue(checked);
    return;
  }
  auto* radio = dynamic_cast<wxRadioButton*>(item);
  if (!radio) return;
  auto partner = partners_.find(id);
  if (!checked && partner != partners_.end()) {
    partner->second->SetValue(true);
    return;
  }
  radio->SetValue(checked);
}

bool TDialog::IsDlgButtonChecked(int id) const {
  wxWindow* item = GetDlgItem(id);
  if (auto* box = dynamic_cast<wxCheckBox*>(item)) return box->Get3StateValue() == wxCHK_CHECKED;
  if (auto* radio = dynamic_cast<wxRadioButton*>(item)) return radio->GetValue();
  return false;
}

void TDialog::EnableDlgItem(int id, bool enable) {
  if (wxWindow* item = GetDlgItem(id)) item->Enable(enable);
}

int TDialog::GetFocusedItem() const {
  if (!window_) return 0;
  for (wxWindow* focus = wxWindow::FindFocus(); focus; focus = focus->GetParent()) {
    if (focus == window_) return 0;
    if (focus->GetParent() == window_) return focus->GetId();
  }
  return 0;
}

void TDialog::FocusDlgItem(int id) {
  wxWindow* item = GetDlgItem(id);
  if (item && item->IsEnabled()) FocusControl(item);
}

void TDialog::UpdateWindow() {
  if (!window_) return;
  window_->Refresh();
  window_->Update();
}

void TDialog::OnClicked(wxCommandEvent& event) {
  ++handler_depth_;
  bool handled = Respond(event.GetId());
  --handler_depth_;
  if (!handled) event.Skip();
  if (handler_depth_ > 0 || !destroy_pending_ || !window_) return;
  // The panel is handling this very event: wxWidgets deletes it once the
  // event has been dispatched.
  wxTheApp->ScheduleForDestruction(Release());
}

void TDialog::OnCharHook(wxKeyEvent& event) {
  // Taken before the focused control sees the key: a check box would toggle
  // on Enter, a button would press itself.
  int key = event.GetKeyCode();
  if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !event.HasAnyModifiers()) {
    PressButton(kDialogOk);
    return;
  }
  if (key == WXK_ESCAPE && !event.HasAnyModifiers()) {
    PressButton(kDialogCancel);
    return;
  }
  event.Skip();
}

void TDialog::PressButton(int id) {
  wxWindow* button = GetDlgItem(id);
  if (!button || !button->IsEnabled() || !button->IsShownOnScreen()) return;
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  button->HandleWindowEvent(click);
}

void TDialog::FocusControl(wxWindow* control) {
  control->SetFocus();
  if (control->IsShownOnScreen()) return;
  first_focus_ = control;
  if (focus_frame_) return;
  focus_frame_ = wxGetTopLevelParent(control);
  if (focus_frame_) focus_frame_->Bind(wxEVT_ACTIVATE, &TDialog::OnFrameActivated, this);
}

void TDialog::OnFrameActivated(wxActivateEvent& event) {
  event.Skip();
  if (!event.GetActive()) return;
  focus_frame_->Unbind(wxEVT_ACTIVATE, &TDialog::OnFrameActivated, this);
  focus_frame_ = nullptr;
  // After the desktop's own choice of focus, which follows the activation.
  wxWeakRef<wxWindow> control = first_focus_;
  first_focus_ = nullptr;
  if (!control) return;
  control->CallAfter([control] {
    if (control) control->SetFocus();
  });
}

void TDialog::OnWindowDestroyed(wxWindowDestroyEvent& event) {
  event.Skip();
  if (event.GetEventObject() == window_) DetachAll();
}

wxPanel* TDialog::Release() {
  wxPanel* window = window_;
  window->Unbind(wxEVT_BUTTON, &TDialog::OnClicked, this);
  window->Unbind(wxEVT_RADIOBUTTON, &TDialog::OnClicked, this);
  window->Unbind(wxEVT_CHECKBOX, &TDialog::OnClicked, this);
  window->Unbind(wxEVT_DESTROY, &TDialog::OnWindowDestroyed, this);
  DetachAll();
  return window;
}

void TDialog::DetachAll() {
  if (key_frame_) key_frame_->Unbind(wxEVT_CHAR_HOOK, &TDialog::OnCharHook, this);
  key_frame_ = nullptr;
  window_ = nullptr;
  destroy_pending_ = false;
  partners_.clear();
  for (const std::unique_ptr<TControl>& child : children_) child->window_ = nullptr;
}
