#include "engine/operator_services.h"

#include "platform/language.h"

bool UseEnglish = false;
std::int32_t ProgressCounter = 0;

void SelectLanguage(std::uint16_t language_id) {
  constexpr std::uint16_t kPrimaryLanguageMask = 0x3FF;
  constexpr std::uint16_t kGerman = 7;
  UseEnglish = (language_id & kPrimaryLanguageMask) != kGerman;
}

void SelectLanguage() { SelectLanguage(platform::SystemDefaultLanguageId()); }

int OperatorServices::ShowPrompt(const char* text, const char* caption, bool ok_cancel) {
  int answer = Prompt(text, caption, ok_cancel, !closed_);
  if (!ok_cancel) return kAnswerOk;
  return answer == kAnswerOk ? kAnswerOk : kAnswerCancel;
}

SyncMode OperatorServices::GetSyncMode() {
  if (IsOn(kDateTimeRadio)) return SyncMode::kDateTime;
  if (IsOn(kCopyAllRadio)) return SyncMode::kCopyAll;
  if (IsOn(kDeleteAndCopyAllRadio)) return SyncMode::kDeleteAndCopyAll;
  return SyncMode::kFileSize;
}

void OperatorServices::StepProgress() {
  if (!closed_) ShowProgress(ProgressCounter);
  if (++ProgressCounter > 100) ProgressCounter = 0;
}

void OperatorServices::CmOk() {
  if (closed_) return;
  closed_ = true;
  CloseDialog(kAnswerOk);
}

void OperatorServices::CmCancel() {
  if (closed_) return;
  closed_ = true;
  CloseDialog(kAnswerCancel);
}
