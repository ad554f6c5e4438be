// The action words and the per-file line.
#include "engine/run_line.h"

namespace {

bool IsEmpty(const FileFields& side) {
  return side.date.empty() && side.time.empty() && side.size.empty();
}

bool SameFields(const FileFields& a, const FileFields& b) {
  return a.date == b.date && a.time == b.time && a.size == b.size;
}

void AppendSide(std::string* line, const FileFields& side) {
  *line += '\t';
  if (IsEmpty(side)) {
    *line += '-';
    return;
  }
  *line += side.date;
  *line += ' ';
  *line += side.time;
  *line += ' ';
  std::size_t digits = side.size.find_first_not_of('0');
  *line += digits == std::string_view::npos ? std::string_view("0") : side.size.substr(digits);
}

}  // namespace

std::string_view ActionWord(RunAction action) {
  switch (action) {
    case RunAction::kCreate:
      return "create";
    case RunAction::kOverwrite:
      return "overwrite";
    case RunAction::kKeep:
      return "keep";
    case RunAction::kDecline:
      return "decline";
    case RunAction::kDelete:
      return "delete";
    case RunAction::kFail:
      return "fail";
    case RunAction::kLeaveOut:
      return "leave-out";
    case RunAction::kVersion:
      return "version";
  }
  return "?";
}

bool IsListed(const RunEvent& event) {
  return !(event.action == RunAction::kKeep && event.reason == kUnchangedReason);
}

std::string FormatRunLine(const RunEvent& event) {
  std::string line(ActionWord(event.action));
  if (!event.reason.empty()) {
    line += " (";
    line += event.reason;
    line += ')';
  }
  line += '\t';
  line += event.path;
  if (SameFields(event.sender, event.recipient)) return line;
  AppendSide(&line, event.sender);
  AppendSide(&line, event.recipient);
  return line;
}
