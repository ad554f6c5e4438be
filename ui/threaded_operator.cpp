// Each service call of the run's thread, carried out by the dialog on the window's thread.
#include "ui/threaded_operator.h"

#include "engine/run_closing.h"
#include "ui/main_dialog.h"
#include "ui/run_thread.h"

ThreadedOperator::ThreadedOperator(TPexaDlgClient& dialog, RunThread& thread)
    : dialog_(dialog), thread_(thread) {}

int ThreadedOperator::GetSelIndex(ControlId list) {
  int index = -1;
  thread_.Call([&] { index = dialog_.GetSelIndex(list); });
  return index;
}

std::string ThreadedOperator::GetString(ControlId list, int index) {
  std::string text;
  thread_.Call([&] { text = dialog_.GetString(list, index); });
  return text;
}

// Told on this thread, as the services promise.
void ThreadedOperator::Told(const RunEvent& event) { dialog_.Told(event); }

bool ThreadedOperator::StopRequested() { return dialog_.StopRequested(); }

void ThreadedOperator::PointAtControl(ControlId control) { dialog_.PointAtControl(control); }

void ThreadedOperator::HelperRunning(std::string_view program) {
  static_cast<void>(program);
  TPexaDlgClient* dialog = &dialog_;
  thread_.Post([dialog] { dialog->ShowHelperRunning(); });
}

bool ThreadedOperator::WaitsForCopyPrograms() { return dialog_.WaitsForCopyPrograms(); }

void ThreadedOperator::WorkPlanned(unsigned files, std::uint64_t bytes) {
  dialog_.WorkPlanned(files, bytes);
}

void ThreadedOperator::HelperHandled(std::string_view relative, std::uint64_t bytes) {
  dialog_.HelperHandled(relative, bytes);
}

void ThreadedOperator::HelperProgress(const RunEvent& event) { dialog_.HelperProgress(event); }

void ThreadedOperator::WorkEnded() {
  closing_due_ = true;
  dialog_.WorkEnded();
  // The last counts are shown before the run closes the window.
  TPexaDlgClient* dialog = &dialog_;
  thread_.Post([dialog] { dialog->RefreshProgress(); });
}

int ThreadedOperator::Prompt(const char* text, const char* caption, bool ok_cancel, bool owned) {
  // The dialog's own state says whether the box has an owner; it was closed
  // through this object's close, so the two agree.
  static_cast<void>(owned);
  int answer = kAnswerCancel;
  if (closing_due_ && !ok_cancel) {
    closing_due_ = false;
    const std::string& log = dialog_.RunLogPath();
    std::string closing = text + ClosingCounts(tally(), dialog_.WorkSeconds(), log);
    bool offers_log = tally().count(RunAction::kLeaveOut) > 0 && !log.empty();
    thread_.Call([&] { answer = dialog_.ShowClosingBox(closing, caption, offers_log); });
    return answer;
  }
  thread_.Call([&] { answer = dialog_.ShowPrompt(text, caption, ok_cancel); });
  return answer;
}

bool ThreadedOperator::IsButtonChecked(ControlId button) {
  bool checked = false;
  thread_.Call([&] { checked = dialog_.IsButtonChecked(button); });
  return checked;
}

void ThreadedOperator::ShowProgress(int value) {
  TPexaDlgClient* dialog = &dialog_;
  thread_.Post([dialog, value] { dialog->ShowProgress(value); });
}

void ThreadedOperator::CloseDialog(int result) {
  thread_.Call([&] {
    if (result == kAnswerOk) {
      dialog_.CmOk();
      return;
    }
    dialog_.CmCancel();
  });
}
