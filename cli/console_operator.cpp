// The console operator: prompts, answers and the lists of listed names.
#include "cli/console_operator.h"

#include <algorithm>
#include <cctype>

#include "cli/json_view.h"
#include "engine/failure_line.h"
#include "platform/collation.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"

namespace {

constexpr TextPair kQuestion = {"OK oder Abbrechen? (j/n) ", "OK or Cancel? (y/n) "};
// The answer a box was given on the command line, as it is shown.
constexpr TextPair kYes = {"j", "y"};
constexpr TextPair kNo = {"n", "n"};

enum class Answer { kOk, kCancel, kUnknown };

// Words of both languages are accepted whichever one the question was shown in. An empty line
// matches none, so it is kUnknown and Prompt asks again.
Answer ParseAnswer(std::string word) {
  // The cast matters: std::tolower is undefined for negative values, which a plain char above 127
  // can have.
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* ok : {"y", "yes", "o", "ok", "j", "ja"}) {
    if (word == ok) return Answer::kOk;
  }
  for (const char* cancel : {"n", "no", "nein", "c", "cancel", "a", "abbrechen"}) {
    if (word == cancel) return Answer::kCancel;
  }
  return Answer::kUnknown;
}

// One line of input without its line end and surrounding blanks; false at
// the end of the input.
bool ReadWord(std::FILE* in, std::string* word) {
  word->clear();
  int c;
  // Set by the first character, a bare line end included. This tells an empty line, which is asked
  // again, from the end of the input, which cancels. A last line without a line end still counts.
  bool any = false;
  while ((c = std::fgetc(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    word->push_back(static_cast<char>(c));
  }
  // For " ja\r" `first` is 1 and `last` is 2, so two characters are kept. A line of blanks alone
  // has no `first` and becomes empty.
  std::size_t first = word->find_first_not_of(" \t\r");
  std::size_t last = word->find_last_not_of(" \t\r");
  *word = first == std::string::npos ? std::string() : word->substr(first, last - first + 1);
  return any;
}

}  // namespace

// Starts in date and time mode with subdirectories on, until the command line changes it. Left-out
// lines go to standard error whatever `out` is, and the terminal cap applies only when that stream
// is a terminal.
ConsoleOperator::ConsoleOperator(std::FILE* in, std::FILE* out)
    : in_(in),
      out_(out),
      checked_{{kSubdirectoriesBox, true}, {kQuietBox, false},     {kDateTimeRadio, true},
               {kFileSizeRadio, false},    {kCopyAllRadio, false}, {kDeleteAndCopyAllRadio, false}},
      left_out_(stderr, platform::WritesToTerminal(stderr) ? LeftOutLines::kTerminalCap : 0) {}

// Writes all four buttons, since SetChecked changes one and leaves the others as they are.
void ConsoleOperator::SetMode(SyncMode mode) {
  checked_[kDateTimeRadio] = mode == SyncMode::kDateTime;
  checked_[kFileSizeRadio] = mode == SyncMode::kFileSize;
  checked_[kCopyAllRadio] = mode == SyncMode::kCopyAll;
  checked_[kDeleteAndCopyAllRadio] = mode == SyncMode::kDeleteAndCopyAll;
}

void ConsoleOperator::AddListedName(const char* name) {
  std::string item(name);
  const platform::Collation& collation = platform::UserCollation();
  auto before = [&](const std::string& a, const std::string& b) { return collation.Before(a, b); };
  // The binary search needs `items_` already in this same collation order. An insertion shifts
  // later items while the selections are stored as positions, so names have to be added before
  // Select is called.
  items_.insert(std::upper_bound(items_.begin(), items_.end(), item, before), item);
}

bool ConsoleOperator::Select(ControlId list, std::string_view name) {
  // Compares the exact text, not by collation, so names that merely sort alike are not confused.
  auto it = std::find(items_.begin(), items_.end(), name);
  if (it == items_.end()) return false;
  int position = static_cast<int>(it - items_.begin());
  if (list == kSenderList) sender_selection_ = position;
  if (list == kRecipientList) recipient_selection_ = position;
  return true;
}

int ConsoleOperator::GetSelIndex(ControlId list) {
  if (list == kSenderList) return sender_selection_;
  if (list == kRecipientList) return recipient_selection_;
  return -1;
}

// Both lists share `items_`, so the control does not matter. An index of -1, as GetSelIndex gives
// without a selection, yields an empty string.
std::string ConsoleOperator::GetString(ControlId, int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return {};
  return items_[index];
}

void ConsoleOperator::Told(const RunEvent& event) {
  // Standard error gets what went wrong or was left out; what was done is for
  // the run's view (--verbose, the run log), which has it all with --json.
  if (json_) return;
  // The actions are spelled out without a default, so a compiler that checks switches can point
  // here when a new one is added.
  switch (event.action) {
    case RunAction::kLeaveOut:
      left_out_.Add(event);
      return;
    case RunAction::kFail:
      std::fputs(FailureLine("velmar-cli", event).c_str(), stderr);
      std::fflush(stderr);
      return;
    case RunAction::kCreate:
    case RunAction::kOverwrite:
    case RunAction::kKeep:
    case RunAction::kDecline:
    case RunAction::kDelete:
    case RunAction::kVersion:
    case RunAction::kMove:
    case RunAction::kRecipientCopy:
      return;
  }
}

// Prints the same box as Prompt but reads no input: the answer appears behind the question as if
// typed, such as "OK or Cancel? (y/n) y". With JSON it is a message line followed by an answer
// line.
int ConsoleOperator::ShowAnswered(const char* text, const char* caption, bool ok) {
  TextPair word = ok ? kYes : kNo;
  if (json_) {
    std::fprintf(out_, "%s\n%s\n", JsonMessageLine(caption, text, true).c_str(),
                 JsonAnswerLine(ok).c_str());
  } else {
    std::fprintf(out_, "%s\n%s\n%s%s\n\n", caption, text, kQuestion.Get(), word.Get());
  }
  std::fflush(out_);
  return ok ? kAnswerOk : kAnswerCancel;
}

int ConsoleOperator::Prompt(const char* text, const char* caption, bool ok_cancel, bool) {
  if (json_) {
    std::fprintf(out_, "%s\n", JsonMessageLine(caption, text, ok_cancel).c_str());
  } else {
    std::fprintf(out_, "%s\n%s\n", caption, text);
  }
  // A plain message needs no answer, so it returns OK without touching the input.
  if (!ok_cancel) {
    if (!json_) std::fputc('\n', out_);
    std::fflush(out_);
    return kAnswerOk;
  }
  // Caption and text were printed once above; an answer not understood repeats only the question,
  // and with JSON prints nothing.
  for (;;) {
    if (!json_) std::fputs(kQuestion.Get(), out_);
    // Flushed before the read blocks, or the question could still sit in the buffer while the
    // program waits.
    std::fflush(out_);
    std::string word;
    bool read = false;
    {
      // A stop signal breaks off the wait for an answer: nobody said OK.
      platform::InterruptibleRead interruptible;
      // The signal is tested first, so one that arrived earlier cancels without reading a line.
      read = platform::StopSignal() == 0 && ReadWord(in_, &word);
    }
    if (!read) {
      // No more input: nobody can say OK.
      Answered(false, "\n\n");
      return kAnswerCancel;
    }
    switch (ParseAnswer(word)) {
      case Answer::kOk:
        Answered(true, "\n");
        return kAnswerOk;
      case Answer::kCancel:
        Answered(false, "\n");
        return kAnswerCancel;
      case Answer::kUnknown:
        // Leaves only the switch; the loop goes round again.
        break;
    }
  }
}

void ConsoleOperator::Answered(bool ok, const char* plain_end) {
  if (json_) {
    std::fprintf(out_, "%s\n", JsonAnswerLine(ok).c_str());
  } else {
    std::fputs(plain_end, out_);
  }
  std::fflush(out_);
}

bool ConsoleOperator::IsButtonChecked(ControlId button) {
  // Uses find, not operator[], so asking about a control that was never set gives false and adds
  // no entry.
  auto it = checked_.find(button);
  return it != checked_.end() && it->second;
}
