// The record of a message box, and the hooks that answer boxes for a test.
#include "tests/ui/prompt_hook.h"

#include <gtest/gtest.h>
#include <wx/msgdlg.h>

// Turns a dialog into a plain record, and answers dialogs before they appear. What a hook's Enter
// returns becomes the dialog's result, while wxID_NONE leaves it to the next hook or lets it show.
// The last hook registered is asked first, so an answerer made inside a test comes before a net
// registered earlier.
BoxRecord RecordOf(wxDialog* dialog) {
  BoxRecord record;
  record.owned = dialog->GetParent() != nullptr;
  auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
  if (!box) {
    record.caption = dialog->GetTitle().utf8_string();
    return record;
  }
  record.text = box->GetMessage().utf8_string();
  record.caption = box->GetTitle().utf8_string();
  long style = box->GetMessageDialogStyle();
  if (style & wxOK) record.buttons.push_back(box->GetOKLabel().utf8_string());
  if (style & wxCANCEL) record.buttons.push_back(box->GetCancelLabel().utf8_string());
  return record;
}

void PrintTo(const BoxRecord& record, std::ostream* out) {
  *out << "{\"" << record.text << "\", \"" << record.caption << "\", {";
  for (const std::string& button : record.buttons) *out << " \"" << button << "\"";
  *out << " }, " << (record.owned ? "owned" : "no owner") << "}";
}

PromptAnswerer::PromptAnswerer(std::deque<int> answers_in) : answers(std::move(answers_in)) {
  Register();
}

int PromptAnswerer::Enter(wxDialog* dialog) {
  auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
  if (!box) return wxID_NONE;
  bool ok_cancel = (box->GetMessageDialogStyle() & wxCANCEL) != 0;
  // Returns before the recording below, so a box passed on for want of an answer is absent from
  // this answerer's boxes.
  if (ok_cancel && answers.empty()) return wxID_NONE;
  boxes.push_back(RecordOf(dialog));
  // An OK-only box leaves the queue untouched for the next question.
  if (!ok_cancel) return wxID_OK;
  int answer = answers.front();
  answers.pop_front();
  return answer;
}

int UnexpectedBoxNet::Enter(wxDialog* dialog) {
  BoxRecord record = RecordOf(dialog);
  ADD_FAILURE() << "unexpected box \"" << record.caption << "\": " << record.text;
  return wxID_CANCEL;
}
