// The class library's application object, its message loop and its message box.
#pragma once

#include <memory>
#include <string>

class wxGUIEventLoop;
class wxWindow;
class TFrameWindow;

/// Show commands for the main window, as a program is asked to start.
enum ShowCommand : int {
  SW_HIDE = 0,
  SW_SHOWNORMAL = 1,
  SW_SHOWMINIMIZED = 2,
  SW_SHOWMAXIMIZED = 3,
  SW_SHOWNOACTIVATE = 4,
  SW_SHOW = 5,
  SW_MINIMIZE = 6,
  SW_SHOWMINNOACTIVE = 7,
  SW_SHOWNA = 8,
  SW_RESTORE = 9,
  SW_SHOWDEFAULT = 10,
};

/// Button sets of MessageBox, and its answers.
enum MessageBoxType : unsigned { MB_OK = 0, MB_OKCANCEL = 1, MB_HELP = 0x4000 };
enum MessageBoxAnswer : int { IDOK = 1, IDCANCEL = 2, IDHELP = 9 };

/// The application object: creates the main window and runs the message loop
/// until the main window is gone. One exists at a time; wxWidgets must have
/// been started (owl/entry.cpp does that for the program).
class TApplication {
 public:
  explicit TApplication(const char* name);
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;
  /// Destroys the main window object (and its window if it is still there).
  virtual ~TApplication();

  /// Starts the instance and handles messages until the main window has been
  /// destroyed; the exit status.
  int Run();

  /// Whether the program may end: asks the main window.
  virtual bool CanClose();

  /// A modal message box without icon owned by `owner` (modal for the whole
  /// program when null); its button labels follow the system's language.
  /// MB_HELP adds a button captioned `help_label` after the others, which
  /// answers IDHELP.
  int MessageBox(wxWindow* owner, const char* text, const char* caption, unsigned type,
                 const char* help_label = nullptr);

  const std::string& GetName() const { return name_; }
  TFrameWindow* GetMainWindow() const { return main_window_.get(); }

  /// How the main window is to be shown when the instance starts.
  int nCmdShow = SW_SHOWDEFAULT;

 protected:
  /// Calls InitMainWindow, then creates the main window and shows it with nCmdShow.
  virtual void InitInstance();
  /// Creates the main window and hands it to SetMainWindow.
  virtual void InitMainWindow() = 0;
  /// Takes `window` as the main window.
  void SetMainWindow(std::unique_ptr<TFrameWindow> window);

 private:
  friend class TFrameWindow;
  /// The main window's window has been destroyed: the message loop ends.
  void MainWindowDestroyed(TFrameWindow* window);

  std::string name_;
  std::unique_ptr<TFrameWindow> main_window_;
  wxGUIEventLoop* loop_ = nullptr;
};

/// The one application object; null when there is none.
TApplication* GetApplicationObject();

/// The program's own entry, called by the class library's main once the
/// window system has been started; its result is the exit status.
int OwlMain(int argc, char* argv[]);
