// The engine's one channel to the user. The window implements it on its
// dialog controls, the console front end on standard input and output, and
// the tests with a script.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/dialog_controls.h"
#include "engine/run_report.h"
#include "engine/run_tally.h"
#include "engine/sync_mode.h"
#include "engine/texts.h"

/// Process-wide progress position, 0 to 100 between calls.
extern std::int32_t ProgressCounter;

/// Answers of ShowPrompt.
enum PromptAnswer : int { kAnswerOk = 1, kAnswerCancel = 2 };

class OperatorServices {
 public:
  virtual ~OperatorServices() = default;

  /// Shows a modal message box without icon: OK alone, or OK and Cancel with
  /// OK the default. 1 for OK, 2 for Cancel; an OK-only box always gives 1.
  int ShowPrompt(const char* text, const char* caption, bool ok_cancel);

  bool Subdirectories() { return IsOn(kSubdirectoriesBox); }
  bool Quiet() { return IsOn(kQuietBox); }
  /// Derived from radios 111, 115 and 116; FileSize when none of them is on.
  SyncMode GetSyncMode();

  /// Sets ProgressCounter to 0 without touching the gauge.
  void ResetProgress() { ProgressCounter = 0; }
  /// Shows ProgressCounter on the gauge, then counts on, back to 0 after 100.
  void StepProgress();

  /// Closes the dialog with OK (1), or with Cancel (2) without asking. Once
  /// closed, options read as off, the gauge is left alone, prompts have no
  /// owner, and a second close does nothing.
  void CmOk();
  void CmCancel();
  bool IsClosed() const { return closed_; }

  /// Position of the list's selection, negative when nothing is selected.
  virtual int GetSelIndex(ControlId list) = 0;
  /// Text of the list's item at `index`.
  virtual std::string GetString(ControlId list, int index) = 0;
  /// Told, before a failed check shows its message, which control the
  /// message is about; the window gives that control the focus after it.
  virtual void PointAtControl(ControlId control) { (void)control; }

  /// Tells of each action and failure of a run as it happens (called on the
  /// thread that runs the engine): counted in the run's tally, then told to
  /// the front end.
  void Report(const RunEvent& event) {
    tally_.Count(event);
    Told(event);
  }
  /// What the run did so far, as reported; every count a run shows reads it.
  const RunTally& tally() const { return tally_; }
  /// A new run starts its tally from nothing.
  void StartTally() { tally_ = {}; }
  /// True once the user has asked the run to stop: no further copy starts,
  /// the copies already staged land, and the run ends as stopped.
  virtual bool StopRequested() { return false; }
  /// Told how many sender files the comparison, or the copy of all files
  /// into an empty recipient, is about to take on, once the catalogs are
  /// written; a front end that shows progress takes its total.
  virtual void ExpectFiles(unsigned count) { (void)count; }

  /// True when the run is to wait for the copy programs (xcopy32, xcopy) and
  /// report what they did as they end; false leaves them to run on in the
  /// background, as the system's commands always have, and reports what
  /// they were given to do. The delete program is always waited for.
  virtual bool WaitsForCopyPrograms() { return false; }
  /// Called a few times a second while the run waits for a helper program
  /// (deltree, xcopy32, xcopy), on the thread that runs the engine: a front
  /// end shows from it that work goes on. StopRequested is asked just as
  /// often; once it is true the helper's process group is sent SIGTERM, the
  /// run waits for it to end, and starts nothing more.
  virtual void HelperRunning(std::string_view program) { (void)program; }
  /// Told of each file whose copy a copy program (xcopy32, xcopy) has
  /// begun, as its progress record comes, while the run waits for it:
  /// `path` and the sender file's `sender.size`. The program's results are
  /// reported through Report once it has ended, one for each of these
  /// files and more: a front end shows progress from these as they come.
  virtual void HelperProgress(const RunEvent& event) { (void)event; }
  /// Told once the run's work is done, before its closing message: a front
  /// end that times the run stops its clock here, not when the operator has
  /// read the message.
  virtual void WorkEnded() {}
  /// Told before the first copy what the copies ahead are to handle: the
  /// comparison's files that differ (all in copy-all) or the copy program's
  /// files, and the bytes their catalog or walk gives them. The comparison's
  /// files are then told one by one as they are reported (a kept or declined
  /// file is handled too); a copy program's through HelperHandled.
  virtual void WorkPlanned(unsigned files, std::uint64_t bytes) {
    (void)files;
    (void)bytes;
  }
  /// While a copy program runs, on the thread that runs the engine: it wrote
  /// back the record of one planned file, of `bytes` bytes. Its event
  /// follows once the program has ended.
  virtual void HelperHandled(std::string_view relative, std::uint64_t bytes) {
    (void)relative;
    (void)bytes;
  }

 protected:
  /// Told of each event once the tally has counted it; does nothing unless
  /// a front end listens.
  virtual void Told(const RunEvent& event) { (void)event; }
  /// Shows the box; `owned` is false once the dialog is gone.
  virtual int Prompt(const char* text, const char* caption, bool ok_cancel, bool owned) = 0;
  /// Check state of a check box or radio button, read at the moment of the call.
  virtual bool IsButtonChecked(ControlId button) = 0;
  virtual void ShowProgress(int value) = 0;
  /// Closes the dialog window with `result` (1 OK, 2 Cancel).
  virtual void CloseDialog(int result) = 0;

 private:
  bool IsOn(ControlId button) { return !closed_ && IsButtonChecked(button); }

  bool closed_ = false;
  RunTally tally_;
};

/// An OK-only box with the error caption.
void ShowError(OperatorServices& ops, const std::string& text);
/// An OK-only box with the message caption.
void ShowInformation(OperatorServices& ops, const std::string& text);
/// An OK/Cancel box with the message caption; true for OK.
bool AskOkCancel(OperatorServices& ops, const TextPair& text);
