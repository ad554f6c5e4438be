// The class library's frame that could carry decorations.
#pragma once

#include <memory>
#include <string>

#include "ui/owl/frame_window.h"

/// A frame window that can carry decorations: this program inserts a status
/// line below its client, and no tool bar.
class TDecoratedFrame : public TFrameWindow {
 public:
  /// `track_menu_selection` would show menu hints in the status line; there
  /// is no menu to take them from.
  TDecoratedFrame(wxWindow* parent, const char* title, std::unique_ptr<TDialog> client,
                  bool track_menu_selection = false, TModule* module = nullptr)
      : TFrameWindow(parent, title, std::move(client)) {
    static_cast<void>(track_menu_selection);
    static_cast<void>(module);
  }

  /// A status line goes below the client once the window is made.
  void InsertStatusBar() { status_bar_ = true; }

 private:
  void CreateDecorations(wxFrame* window) override;

  bool status_bar_ = false;
};
