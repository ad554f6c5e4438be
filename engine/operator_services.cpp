// The services' own part: prompt answers, the mode from the radios, the
// progress count and the closing of the dialog.
#include "engine/operator_services.h"

std::int32_t ProgressCounter = 0;

int OperatorServices::ShowPrompt(const char* text, const char* caption, bool ok_cancel) {
  // Any answer other than kAnswerOk is taken as Cancel below, so a front end need not return exact
  // codes.
  int answer = Prompt(text, caption, ok_cancel, !closed_);
  if (!ok_cancel) return kAnswerOk;
  return answer == kAnswerOk ? kAnswerOk : kAnswerCancel;
}

// The first radio found on decides. After closing all read as off and the result is kFileSize, so
// the mode must be read before.
SyncMode OperatorServices::GetSyncMode() {
  if (IsOn(kDateTimeRadio)) return SyncMode::kDateTime;
  if (IsOn(kCopyAllRadio)) return SyncMode::kCopyAll;
  if (IsOn(kDeleteAndCopyAllRadio)) return SyncMode::kDeleteAndCopyAll;
  return SyncMode::kFileSize;
}

// Shows before counting: 100 is still shown, then 0 follows. The count moves on even when closed.
void OperatorServices::StepProgress() {
  if (!closed_) ShowProgress(ProgressCounter);
  if (++ProgressCounter > 100) ProgressCounter = 0;
}

void OperatorServices::CmOk() {
  if (closed_) return;
  // Set before CloseDialog, so a close called from within it returns at once.
  closed_ = true;
  CloseDialog(kAnswerOk);
}

void OperatorServices::CmCancel() {
  if (closed_) return;
  closed_ = true;
  CloseDialog(kAnswerCancel);
}

void ShowError(OperatorServices& ops, const std::string& text) {
  ops.ShowPrompt(text.c_str(), kErrorCaption.Get(), false);
}

void ShowInformation(OperatorServices& ops, const std::string& text) {
  ops.ShowPrompt(text.c_str(), kMessageCaption.Get(), false);
}

bool AskOkCancel(OperatorServices& ops, const TextPair& text) {
  return ops.ShowPrompt(text.Get(), kMessageCaption.Get(), true) == kAnswerOk;
}
