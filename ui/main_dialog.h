// The program's one dialog and the engine's operator services on its controls.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "engine/failure_line.h"
#include "engine/operator_services.h"
#include "engine/run_log.h"
#include "resources/resource_ids.h"
#include "ui/owl/combo_box.h"
#include "ui/owl/dialog.h"
#include "ui/owl/gauge.h"

class RunThread;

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
    if (event.action == RunAction::kFail) std::fputs(FailureLine("velmar", event).c_str(), stderr);
  }

  /// A run is working on its thread.
  bool RunWorking() const { return run_ != nullptr; }
  /// While a run works: asks whether to stop it after the current file, and
  /// requests the stop on OK; once it is requested, says that it is under way.
  void AskToStopRun();
  /// A helper program of the run works on: the gauge shows it.
  void ShowHelperRunning();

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
};
