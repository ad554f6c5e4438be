// The record of a message box, and the hooks that answer boxes for a test.
#include "tests/ui/prompt_hook.h"

#include <cstdio>

#include <gtest/gtest.h>
#include <wx/msgdlg.h>

// Turns a dialog into a plain record, settles the answer a box gets, and builds the closing text a
// test expects. Both hooks' Enter use RecordOf; wxID_NONE from the answerer passes the box on,
// while another value ends it without showing it. TimeMasked and EnglishCounts must agree on the
// form "in # s.", or comparisons of closing boxes fail.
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
  if (style & wxHELP) record.buttons.push_back(box->GetHelpLabel().utf8_string());
  return record;
}

void PrintTo(const BoxRecord& record, std::ostream* out) {
  *out << "{\"" << record.text << "\", \"" << record.caption << "\", {";
  for (const std::string& button : record.buttons) *out << " \"" << button << "\"";
  *out << " }, " << (record.owned ? "owned" : "no owner") << "}";
}

PromptAnswerer::PromptAnswerer(std::deque<int> answers_in) : answers(std::move(answers_in)) {
  // The hook registered last is asked first, so a test's answerer comes before a net registered
  // earlier.
  Register();
}

int PromptAnswerer::Enter(wxDialog* dialog) {
  auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
  if (!box) return wxID_NONE;
  bool ok_cancel = (box->GetMessageDialogStyle() & wxCANCEL) != 0;
  // Leaves before recording, so `boxes` holds only what was answered here.
  if (ok_cancel && answers.empty()) return wxID_NONE;
  boxes.push_back(RecordOf(dialog));
  if (!ok_cancel) {
    // A box with a button of its own takes it when that is the next answer.
    bool help = (box->GetMessageDialogStyle() & wxHELP) != 0;
    // An answer other than wxID_HELP stays in the queue for a later box.
    if (!help || answers.empty() || answers.front() != wxID_HELP) return wxID_OK;
    answers.pop_front();
    return wxID_HELP;
  }
  int answer = answers.front();
  answers.pop_front();
  return answer;
}

int UnexpectedBoxNet::Enter(wxDialog* dialog) {
  BoxRecord record = RecordOf(dialog);
  ADD_FAILURE() << "unexpected box \"" << record.caption << "\": " << record.text;
  return wxID_CANCEL;
}

std::string TimeMasked(std::string text) {
  // Searched from the end, so an " in " earlier in the message, as before a versions folder, is
  // not taken for the time.
  std::size_t end = text.rfind(" s.");
  if (end == std::string::npos) return text;
  std::size_t start = text.rfind(" in ", end);
  if (start == std::string::npos) return text;
  start += 4;
  // Only digits, points and commas may stand between: "in 0.4 s." becomes "in # s.", and other
  // text comes back unchanged.
  if (text.find_first_not_of("0123456789.,", start) != end) return text;
  return text.replace(start, end - start, "#");
}

std::string EnglishCounts(std::vector<unsigned> counts, const std::string& bytes) {
  const char* labels[] = {
      "Files created", "Files overwritten", "Files kept",       "Files declined",
      "Failed",        "Files deleted",     "Entries left out", "Kept as versions"};
  // Missing counts become zero, so {} gives eight lines of 0.
  counts.resize(8);
  std::string text = "\n";
  for (std::size_t i = 0; i < 8; ++i) {
    char count[16];
    std::snprintf(count, sizeof count, "%5u", counts[i]);
    text += std::string("\n") + labels[i] + "\t=" + count + ",";
  }
  return text + "\nCopied\t= " + bytes + " in # s.";
}
