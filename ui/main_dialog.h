// The program's one dialog and the engine's operator services on its controls.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/failure_line.h"
#include "engine/operator_services.h"
#include "engine/run_log.h"
#include "resources/resource_ids.h"
#include "ui/owl/combo_box.h"
#include "ui/owl/dialog.h"
#include "ui/owl/gauge.h"
#include "ui/run_progress.h"

class RunThread;
class TextViewer;
class wxTimer;

/// The main dialog (template 2000): the two entry lists, the mode buttons,
/// the options, the gauge and the buttons. It carries the engine's operator
/// services on its controls; button 1 runs Synchronize.
class TPexaDlgClient : public TDialog, public OperatorServices {
 public:
  TPexaDlgClient(wxWindow* parent, int res_id = res::kMainDialog, TModule* module = nullptr);
  /// Destroys the window with the Cancel result if it still exists.
  ~TPexaDlgClient() override;

  /// Sets every control text but button 1's from the German or English
  /// column, then repaints at once.
  void SetControlTexts(bool english);

  // The engine closes the dialog through the services, which then read
  // every option as off.
  using OperatorServices::CmCancel;
  using OperatorServices::CmOk;

  int GetSelIndex(ControlId list) override;
  std::string GetString(ControlId list, int index) override;
  bool StopRequested() override { return stop_requested_; }
  /// Remembered for the end of the run, when the focus goes there.
  void PointAtControl(ControlId control) override { pointed_control_ = control; }
  /// Each action of a run goes into the run log (on the run's thread); what
  /// failed is named on standard error as well, as the console names it.
  /// The run's services count it first.
  void Told(const RunEvent& event) override {
    run_log_.Add(event);
    progress_.Told(event);
    if (event.action == RunAction::kFail) std::fputs(FailureLine("velmar", event).c_str(), stderr);
  }
  // The window waits for the copy programs: the status line counts what
  // they do, and the closing message says what they did.
  bool WaitsForCopyPrograms() override { return true; }
  /// On the run's thread: the gauge and the status line count from here.
  void WorkPlanned(unsigned files, std::uint64_t bytes) override { progress_.Plan(files, bytes); }
  void HelperHandled(std::string_view relative, std::uint64_t bytes) override {
    progress_.HelperHandled(relative, bytes);
  }
  void HelperProgress(const RunEvent& event) override { progress_.HelperBegun(event.path); }
  /// On the run's thread: the log's clock and the status line's stop here.
  void WorkEnded() override {
    run_log_.EndWork();
    progress_.End();
  }

  /// A run is working on its thread.
  bool RunWorking() const { return run_ != nullptr; }
  /// While a run works: asks whether to stop it after the current file, and
  /// requests the stop on OK; once it is requested, says that it is under way.
  void AskToStopRun();
  /// A helper program of the run works on: the gauge shows it, unless it
  /// shows the share of the program's work.
  void ShowHelperRunning();
  /// Shows a run's closing message, the run's counts below it; where
  /// `offers_log`, a button opens the run log. 1, as for any OK-only box.
  int ShowClosingBox(const std::string& text, const char* caption, bool offers_log);
  /// What the gauge and the status line show of the run's work.
  ProgressView Progress() const { return progress_.View(); }
  /// The run log's path; empty when there is none.
  const std::string& RunLogPath() const { return run_log_.path(); }
  /// The seconds of the run's work, as the run log gives them.
  double WorkSeconds() const { return run_log_.seconds(); }
  /// The viewer of the help and licence texts and the run log; the tests
  /// put a recorder in place of the desktop's.
  void SetTextViewer(TextViewer* viewer) { viewer_ = viewer; }

 protected:
  void SetupWindow() override;
  bool Respond(int id) override;

  int Prompt(const char* text, const char* caption, bool ok_cancel, bool owned) override;
  bool IsButtonChecked(ControlId button) override;
  void ShowProgress(int value) override;
  void CloseDialog(int result) override;

 private:
  friend class ThreadedOperator;

  void Synchronize();
  /// The controls a run reads, off while it works so that it reads what the
  /// user chose before the start.
  void EnableRunInputs(bool enable);
  void HelpClicked();
  void CancelClicked();
  void LicenseClicked();
  /// Opens a text file, or says that no program is set up to show it.
  void ShowText(const char* name);
  void ModeClicked(int id);
  /// The sink of ReadSetupFile: each listed name goes into both lists.
  void AddListedName(const char* name);
  TComboBox* ListOf(ControlId list) const;
  /// Shows the run's progress on the gauge and the frame's status line: a
  /// few times a second while a run works, boxes open or not.
  void RefreshProgress();
  void SetStatusLine(const std::string& text);

  static const TResponseEntry<TPexaDlgClient> kResponseTable[];

  TGauge* ProgressGauge = nullptr;
  TComboBox* SenderList = nullptr;
  TComboBox* RecipientList = nullptr;

  RunThread* run_ = nullptr;
  std::atomic<bool> stop_requested_ = false;
  /// The control the run's failed check was about; 0 when none.
  std::atomic<int> pointed_control_ = 0;
  bool asking_to_stop_ = false;
  RunLog run_log_;
  RunProgress progress_;
  /// The gauge's fill while a run's work is planned: it never goes back.
  int gauge_shown_ = 0;
  std::unique_ptr<wxTimer> progress_timer_;
  TextViewer* viewer_ = nullptr;
};
