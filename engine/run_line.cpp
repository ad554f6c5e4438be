// The action words and the per-file line.
#include "engine/run_line.h"

#include <charconv>

#include "engine/escaped_text.h"
#include "engine/left_out.h"

namespace {

// A side counts as absent only when all three fields are empty, so a side with a size but no date
// is still printed.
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
  // Strips the catalog's zero padding: "000024" gives "24". A size of zeros alone has no other
  // digit to find, and neither has an empty one, so both print as "0".
  std::size_t digits = side.size.find_first_not_of('0');
  *line += digits == std::string_view::npos ? std::string_view("0") : side.size.substr(digits);
}

constexpr RunAction kActions[] = {
    RunAction::kCreate,   RunAction::kOverwrite, RunAction::kKeep,
    RunAction::kDecline,  RunAction::kDelete,    RunAction::kFail,
    RunAction::kLeaveOut, RunAction::kMove,      RunAction::kRecipientCopy};

}  // namespace

// Splitting at the bare tabs works because FormatRunLine escapes the reason and the path before it
// joins them. On false, `parsed` may already hold some of the fields, so a caller must not use it
// then.
bool ParseRunLine(std::string_view line, ParsedRunLine* parsed) {
  std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return false;
  std::string_view head = line.substr(0, tab);
  std::string_view reason;
  // No action word contains a space, so the first one can only open the reason, which may have
  // spaces of its own.
  std::size_t space = head.find(' ');
  if (space != std::string_view::npos) {
    if (head.substr(space, 2) != " (" || head.back() != ')') return false;
    // Drops the " (" in front and the ")" behind. In "fail (disk full)", 16 characters with the
    // space at 4, the reason starts at 6 and is 16 - 4 - 3 = 9 long.
    reason = head.substr(space + 2, head.size() - space - 3);
    head = head.substr(0, space);
  }
  bool known = false;
  for (RunAction action : kActions) {
    if (ActionWord(action) != head) continue;
    parsed->action = action;
    known = true;
  }
  if (!known) return false;
  std::string_view rest = line.substr(tab + 1);
  // A second tab ends the path. Without one the sides were equal, `sides` is npos, and the path
  // below takes all of `rest`.
  std::size_t sides = rest.find('\t');
  parsed->sides =
      sides == std::string_view::npos ? std::string() : std::string(rest.substr(sides + 1));
  if (!UnescapeText(reason, &parsed->reason)) return false;
  return UnescapeText(rest.substr(0, sides), &parsed->path);
}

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
    case RunAction::kMove:
      return "move";
    case RunAction::kRecipientCopy:
      return "copy";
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
    // Only the reason of a left-out entry is put into English first; the others are escaped just
    // as the event gives them.
    line += EscapeText(event.action == RunAction::kLeaveOut ? EnglishLeftOutReason(event.reason)
                                                            : std::string(event.reason));
    line += ')';
  }
  line += '\t';
  if (!event.from.empty()) {
    line += EscapeText(event.from);
    // The arrow goes in between two paths escaped separately. ParseRunLine does not split them
    // again: its `path` holds "FROM → TO" as one text.
    line += kMoveArrow;
  }
  line += EscapeText(event.path);
  // Two absent sides are equal as well, so an event without any fields ends after its path.
  if (SameFields(event.sender, event.recipient)) return line;
  AppendSide(&line, event.sender);
  AppendSide(&line, event.recipient);
  return line;
}

std::string FormatRecordedSource(const RecordedSource& source) {
  return std::to_string(source.last_write_utc) + ' ' + std::to_string(source.size);
}

bool ParseRecordedSource(std::string_view sides, RecordedSource* source) {
  const char* end = sides.data() + sides.size();
  // from_chars stops at the first character that is no digit, which must be the one space.
  // "1710238500 24" gives the time and then 24, while "1710238500 24x" fails because the size has
  // to reach the end. An empty text or a number too large fails through `ec`.
  auto time = std::from_chars(sides.data(), end, source->last_write_utc);
  if (time.ec != std::errc() || time.ptr == end || *time.ptr != ' ') return false;
  auto size = std::from_chars(time.ptr + 1, end, source->size);
  return size.ec == std::errc() && size.ptr == end && size.ptr != time.ptr + 1;
}
