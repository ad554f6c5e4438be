// The class library's dialog built from a template, with its response table and keys.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <wx/gdicmn.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include "ui/owl/control.h"
#include "ui/owl/resource.h"

class wxCommandEvent;
class wxActivateEvent;
class wxKeyEvent;
class wxPanel;
class wxRadioButton;
class wxWindow;
class wxWindowDestroyEvent;

/// One row of a dialog's response table: what a click on control `id` runs.
template <class T>
struct TResponseEntry {
  int id;
  void (T::*clicked)();
  void (T::*clicked_with_id)(int id);
};

/// A row whose handler takes no argument.
template <class T>
constexpr TResponseEntry<T> EvClicked(int id, void (T::*handler)()) {
  return {id, handler, nullptr};
}

/// A row whose handler is told the id of the control that was clicked.
template <class T>
constexpr TResponseEntry<T> EvClickedAndId(int id, void (T::*handler)(int)) {
  return {id, nullptr, handler};
}

/// Runs the row of `table` for control `id`; false when there is none.
template <class T, std::size_t N>
bool RespondFromTable(T& dialog, const TResponseEntry<T> (&table)[N], int id) {
  for (const TResponseEntry<T>& entry : table) {
    if (entry.id != id) continue;
    if (entry.clicked) (dialog.*entry.clicked)();
    if (entry.clicked_with_id) (dialog.*entry.clicked_with_id)(id);
    return true;
  }
  return false;
}

/// Button results a dialog closes with.
enum DialogResult : int { kDialogOk = 1, kDialogCancel = 2 };

/// A dialog built from a dialog template, shown as the child area of its
/// frame. Clicks on its buttons reach Respond, which a dialog answers from
/// its response table. As the platform's dialogs do, Enter presses button 1
/// (OK) from any control, Esc presses button 2 (Cancel), also while the
/// focus is on no control or on one that is switched off; a drop-down list
/// that is open keeps both keys for itself.
class TDialog {
 public:
  TDialog(wxWindow* parent, int res_id, TModule* module = nullptr);
  TDialog(const TDialog&) = delete;
  TDialog& operator=(const TDialog&) = delete;
  /// Destroys the window with the Cancel result if it still exists.
  virtual ~TDialog();

  /// Creates the window from the template as a child of `parent` (the
  /// constructor's parent when null), then calls SetupWindow.
  void Create(wxWindow* parent);

  /// Asked before the dialog closes with OK.
  virtual bool CanClose() { return true; }
  /// Closes with OK (1) when CanClose allows it.
  void CmOk();
  /// Closes with Cancel (2) without asking.
  void CmCancel();
  /// Destroys the window and its controls. Inside a click handler the window
  /// is hidden at once and destroyed when the handler has returned, so that
  /// no handler runs on in a destroyed window.
  void Destroy(int result);

  /// The window; null before Create and once it has been destroyed.
  wxWindow* GetHandle() const;
  /// The result the dialog was closed with; 0 while it is open.
  int GetResult() const { return result_; }

  /// A rectangle given in pixels of the font the template was laid out for,
  /// in pixels of this dialog's font: the template's proportions hold.
  wxRect MapTemplatePixels(int x, int y, int w, int h) const;

 protected:
  virtual void SetupWindow() {}
  /// Runs the response table's row for a click on control `id`.
  virtual bool Respond(int id) {
    static_cast<void>(id);
    return false;
  }

  /// Takes a control into the dialog; the dialog owns it.
  template <class C>
  C* AddChild(std::unique_ptr<C> child) {
    C* control = child.get();
    children_.push_back(std::move(child));
    return control;
  }

  wxWindow* GetDlgItem(int id) const;
  void SetDlgItemText(int id, const char* text);
  /// Sets a check box or radio button; a radio button alone in its group is
  /// switched off through its hidden partner.
  void CheckDlgButton(int id, bool checked);
  /// Exactly checked: not unchecked, not indeterminate.
  bool IsDlgButtonChecked(int id) const;
  void EnableDlgItem(int id, bool enable);
  /// Id of the control that has the focus; 0 when none of the dialog's has.
  int GetFocusedItem() const;
  /// Puts the focus on control `id` when it is there and enabled.
  void FocusDlgItem(int id);
  /// Repaints the window at once.
  void UpdateWindow();

 private:
  friend class TControl;

  /// Puts the focus on `control`; before the frame is on the screen, once it
  /// first becomes active, since until then the desktop hands the focus to
  /// the first control.
  void FocusControl(wxWindow* control);
  void OnFrameActivated(wxActivateEvent& event);
  void CreateControl(const owl::ControlTemplate& control);
  void OnClicked(wxCommandEvent& event);
  void OnCharHook(wxKeyEvent& event);
  /// Clicks button `id` when it is there and enabled.
  void PressButton(int id);
  void OnWindowDestroyed(wxWindowDestroyEvent& event);
  /// Unbinds and forgets the window, which the caller then destroys.
  wxPanel* Release();
  void DetachAll();

  wxWindow* parent_;
  int res_id_;
  wxPanel* window_ = nullptr;
  std::vector<std::unique_ptr<TControl>> children_;
  /// The hidden partner of each radio button that starts a group of its own.
  std::map<int, wxRadioButton*> partners_;
  /// The frame, which takes the keys while no control has the focus.
  wxWeakRef<wxWindow> key_frame_;
  wxWeakRef<wxWindow> first_focus_;
  wxWeakRef<wxWindow> focus_frame_;
  int handler_depth_ = 0;
  bool destroy_pending_ = false;
  int result_ = 0;
};
