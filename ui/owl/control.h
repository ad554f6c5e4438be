// The base of the control objects a dialog owns.
#pragma once

class wxWindow;
class TDialog;

/// A control object of a dialog: the dialog owns it, its window is a child
/// of the dialog's window and goes with it.
class TControl {
 public:
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;
  virtual ~TControl() = default;

  /// Creates the control's window.
  virtual void Create() = 0;
  /// Puts the keyboard focus on the control.
  void SetFocus();

  /// The window; null before Create and once the dialog's window is gone.
  wxWindow* GetHandle() const { return window_; }
  int GetId() const { return id_; }

 protected:
  TControl(TDialog* parent, int id) : parent_(parent), id_(id) {}

  TDialog* parent_;
  int id_;
  wxWindow* window_ = nullptr;

 private:
  friend class TDialog;
};
