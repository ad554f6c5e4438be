// The class library's frame that could carry decorations.
#pragma once

#include <memory>

#include "ui/owl/frame_window.h"

/// A frame window that can carry decorations (status bar, tool bar); this
/// program inserts none.
class TDecoratedFrame : public TFrameWindow {
 public:
  /// `track_menu_selection` would show menu hints in a status bar; without
  /// decorations there is nothing to show them in.
  TDecoratedFrame(wxWindow* parent, const char* title, std::unique_ptr<TDialog> client,
                  bool track_menu_selection = false, TModule* module = nullptr)
      : TFrameWindow(parent, title, std::move(client)) {
    static_cast<void>(track_menu_selection);
    static_cast<void>(module);
  }
};
