/*
 * Plays the dialog's part without a window: a test puts answers, check states and list selections
 * in place, and the engine's questions are answered from them at once. What the engine shows or
 * tells is appended to public vectors that the test reads afterwards. The prompt record has a
 * second use, since its length decides when a stop is requested. Items must be set before Select
 * is called, because selections are kept as indexes into them.
 */
#include "tests/support/scripted_operator.h"

#include <algorithm>

ScriptedOperator::ScriptedOperator()
    : checked{{kSubdirectoriesBox, true}, {kQuietBox, false},     {kDateTimeRadio, true},
              {kFileSizeRadio, false},    {kCopyAllRadio, false}, {kDeleteAndCopyAllRadio, false}} {
}

void ScriptedOperator::SetMode(SyncMode mode) {
  checked[kDateTimeRadio] = mode == SyncMode::kDateTime;
  checked[kFileSizeRadio] = mode == SyncMode::kFileSize;
  checked[kCopyAllRadio] = mode == SyncMode::kCopyAll;
  checked[kDeleteAndCopyAllRadio] = mode == SyncMode::kDeleteAndCopyAll;
}

void ScriptedOperator::SetItems(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  items = std::move(names);
}

// SetItems({"Work", "Stick"}) leaves the order Stick, Work, so Select("Work", "Stick") stores 1
// and 0. A name the list lacks gives -1, just as an empty one does.
void ScriptedOperator::Select(const std::string& sender, const std::string& recipient) {
  auto position = [&](const std::string& name) {
    if (name.empty()) return -1;
    auto it = std::find(items.begin(), items.end(), name);
    return it == items.end() ? -1 : static_cast<int>(it - items.begin());
  };
  sender_selection = position(sender);
  recipient_selection = position(recipient);
}

int ScriptedOperator::GetSelIndex(ControlId list) {
  return list == kSenderList ? sender_selection : recipient_selection;
}

std::string ScriptedOperator::GetString(ControlId, int index) {
  if (index < 0 || index >= static_cast<int>(items.size())) return {};
  return items[index];
}

void ScriptedOperator::Told(const RunEvent& event) {
  events.push_back(
      {event.action, std::string(event.path), std::string(event.reason), std::string(event.from)});
}

bool ScriptedOperator::StopRequested() {
  // With 0 a stop is requested before the first prompt. OK-only boxes count as well, since Prompt
  // records them too.
  return stop_after_prompts >= 0 && prompts.size() >= static_cast<std::size_t>(stop_after_prompts);
}

std::vector<std::string> ScriptedOperator::Texts() const {
  std::vector<std::string> texts;
  for (const PromptRecord& p : prompts) texts.push_back(p.text);
  return texts;
}

int ScriptedOperator::Prompt(const char* text, const char* caption, bool ok_cancel, bool owned) {
  prompts.push_back({text, caption, ok_cancel, owned});
  if (!ok_cancel) return kAnswerOk;
  if (answers.empty()) {
    ++unanswered;
    return kAnswerCancel;
  }
  int answer = answers.front();
  answers.pop_front();
  return answer;
}

bool ScriptedOperator::IsButtonChecked(ControlId button) {
  auto it = checked.find(button);
  return it != checked.end() && it->second;
}

void ScriptedOperator::ShowProgress(int value) { progress.push_back(value); }

void ScriptedOperator::CloseDialog(int result) { close_result = result; }
