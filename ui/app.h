// The application object of the window program and its main window.
#pragma once

#include <memory>

#include "ui/owl/application.h"
#include "ui/owl/decorated_frame.h"

/// The application: its one main window is a TSDIDecFrame around the main
/// dialog. It handles no command or message of its own.
class TPexaApp : public TApplication {
 public:
  TPexaApp();

  /// While a run works the program does not end: the user is asked whether
  /// to stop the run after the current file instead.
  bool CanClose() override;

 protected:
  /// Does exactly what the base does.
  void InitInstance() override;
  /// Normalises nCmdShow and creates the frame.
  void InitMainWindow() override;
};

/// The frame around the main dialog: no status bar, tool bar or menu.
class TSDIDecFrame : public TDecoratedFrame {
 public:
  /// Without `client` the frame makes the main dialog from template 2000.
  TSDIDecFrame(wxWindow* parent, const char* title, std::unique_ptr<TDialog> client,
               bool track_menu_selection, TModule* module);
  ~TSDIDecFrame() override;
};
