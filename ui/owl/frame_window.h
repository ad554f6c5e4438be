// The class library's frame window around a client window.
#pragma once

#include <memory>
#include <string>

#include <wx/iconbndl.h>

#include "ui/owl/resource.h"

class wxCloseEvent;
class wxSizeEvent;
class wxFrame;
class wxWindow;
class wxWindowDestroyEvent;
class TApplication;
class TDialog;

/// Frame flags.
enum WindowFlag : unsigned {
  /// The client area takes exactly the client window's size, and never
  /// less; a larger frame (maximised) shows the client window centred.
  wfShrinkToClient = 1u << 0,
};

/// A top-level window with a caption around one client window (a dialog).
/// It closes itself, posted, when its client window is destroyed.
class TFrameWindow {
 public:
  /// Owns `client`.
  TFrameWindow(wxWindow* parent, const char* title, std::unique_ptr<TDialog> client);
  TFrameWindow(const TFrameWindow&) = delete;
  TFrameWindow& operator=(const TFrameWindow&) = delete;
  virtual ~TFrameWindow();

  void SetFlag(WindowFlag flag) { flags_ |= flag; }
  /// The large icon from icon resource `res_id`; false when it has none.
  bool SetIcon(TModule* module, int res_id);
  /// The small icon, scaled to the system's small-icon size; the large icon
  /// when that fails.
  bool SetIconSm(TModule* module, int res_id);

  /// Creates the window and its client window.
  void Create();
  /// Shows the window as `show_command` (SW_*) asks.
  void ShowWindow(int show_command);
  /// Whether the window may close: asks the client.
  bool CanClose();

  /// The window; null before Create and once it has been destroyed.
  wxFrame* GetHandle() const { return window_; }
  TDialog* GetClientWindow() const { return client_.get(); }

 private:
  friend class TApplication;
  void OnClose(wxCloseEvent& event);
  /// Made on the new window before its client: what a decorated frame
  /// puts around the client.
  virtual void CreateDecorations(wxFrame* window) { static_cast<void>(window); }
  void OnSize(wxSizeEvent& event);
  void OnDestroy(wxWindowDestroyEvent& event);
  void OnClientDestroyed(wxWindowDestroyEvent& event);

  wxWindow* parent_;
  std::string title_;
  std::unique_ptr<TDialog> client_;
  unsigned flags_ = 0;
  wxIconBundle icons_;
  wxFrame* window_ = nullptr;
  TApplication* application_ = nullptr;
};
