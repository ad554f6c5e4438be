// The operator services as a run on its own thread uses them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/operator_services.h"

class RunThread;
class TPexaDlgClient;

/// The main dialog's services as a run on a thread of its own uses them:
/// each call that reads a control, shows on one or asks the user is carried
/// out by the dialog on the window's thread and waited for, so the engine
/// sees the very answers, in the very order, that the dialog gives.
class ThreadedOperator : public OperatorServices {
 public:
  ThreadedOperator(TPexaDlgClient& dialog, RunThread& thread);

  int GetSelIndex(ControlId list) override;
  std::string GetString(ControlId list, int index) override;
  void Told(const RunEvent& event) override;
  bool StopRequested() override;
  void PointAtControl(ControlId control) override;
  void HelperRunning(std::string_view program) override;
  bool WaitsForCopyPrograms() override;
  void WorkPlanned(unsigned files, std::uint64_t bytes) override;
  void HelperHandled(std::string_view relative, std::uint64_t bytes) override;
  void HelperProgress(const RunEvent& event) override;
  /// The work is done: the next OK-only box is the run's closing message,
  /// and the run's counts go below it.
  void WorkEnded() override;

 protected:
  int Prompt(const char* text, const char* caption, bool ok_cancel, bool owned) override;
  bool IsButtonChecked(ControlId button) override;
  void ShowProgress(int value) override;
  void CloseDialog(int result) override;

 private:
  TPexaDlgClient& dialog_;
  RunThread& thread_;
  bool closing_due_ = false;
};
