// The action words and the per-file line.
#include "engine/run_line.h"

#include "engine/left_out.h"

namespace {

// A side counts as absent only when all three texts are empty; AppendSide then writes "-" for it.
bool IsEmpty(const FileFields& side) {
  return side.date.empty() && side.time.empty() && side.size.empty();
}

// Two absent sides compare equal as well, so FormatRunLine ends such a line after the path.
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
  // Strips the zeros that pad the size: "000024" becomes "24". An all-zero size has no other digit
  // and is written as "0"; passing npos to substr would throw.
  std::size_t digits = side.size.find_first_not_of('0');
  *line += digits == std::string_view::npos ? std::string_view("0") : side.size.substr(digits);
}

constexpr RunAction kActions[] = {RunAction::kCreate,  RunAction::kOverwrite, RunAction::kKeep,
                                  RunAction::kDecline, RunAction::kDelete,    RunAction::kFail,
                                  RunAction::kLeaveOut};

// The length of the valid UTF-8 sequence that starts `text`, 0 when none does.
std::size_t Utf8Length(std::string_view text) {
  // The cast keeps bytes from 0x80 up positive where char is signed, and the range checks below
  // rely on that. Reading byte 0 needs a text that is not empty, which EscapeText's loop ensures.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(0);
  std::size_t length = 0;
  if (first < 0x80) return 1;
  // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong forms, and
  // nothing above 0xF4 starts a valid sequence, so these all end in 0.
  if (first >= 0xC2 && first <= 0xDF)
    length = 2;
  else if (first >= 0xE0 && first <= 0xEF)
    length = 3;
  else if (first >= 0xF0 && first <= 0xF4)
    length = 4;
  else
    return 0;
  // A sequence cut off by the end of the text is invalid; the check also keeps the reads below
  // inside the view.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  // No overlong forms, no surrogates, nothing past U+10FFFF.
  if (first == 0xE0 && byte(1) < 0xA0) return 0;
  // ED A0 80 would decode to U+D800, the first surrogate.
  if (first == 0xED && byte(1) > 0x9F) return 0;
  if (first == 0xF0 && byte(1) < 0x90) return 0;
  if (first == 0xF4 && byte(1) > 0x8F) return 0;
  return length;
}

// A script reads the kind of a left-out entry in one language, as it reads
// the action words.
std::string EnglishLeftOutReason(std::string_view reason) {
  LeftOutKind kind;
  if (!LeftOutKindOf(reason, &kind)) return std::string(reason);
  std::string_view shown = LeftOutText(kind).Get();
  // Puts the English words in place of the shown language's and keeps whatever follows them. This
  // relies on a recognised reason beginning with exactly the shown text.
  return LeftOutText(kind).english + std::string(reason.substr(shown.size()));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string EscapeText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  while (!text.empty()) {
    auto c = static_cast<unsigned char>(text[0]);
    std::size_t length = Utf8Length(text);
    // The backslash has to be caught before the last branch: it is valid one-byte UTF-8 and would
    // be copied bare, so that a name holding "\t" as two characters would read back as a tab.
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c < 0x20 || c == 0x7F || length == 0) {
      escaped += "\\x";
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0xF];
    } else {
      escaped.append(text.substr(0, length));
      text.remove_prefix(length);
      continue;
    }
    // Only one byte goes per escape, so valid text right after a bad byte is still recognised: the
    // bytes C3 28 become "\xc3(".
    text.remove_prefix(1);
  }
  return escaped;
}

bool UnescapeText(std::string_view escaped, std::string* text) {
  text->clear();
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\') {
      *text += escaped[i];
      continue;
    }
    if (++i == escaped.size()) return false;
    switch (escaped[i]) {
      case '\\':
        *text += '\\';
        break;
      case 't':
        *text += '\t';
        break;
      case 'n':
        *text += '\n';
        break;
      case 'r':
        *text += '\r';
        break;
      case 'x': {
        int high = i + 1 < escaped.size() ? HexValue(escaped[i + 1]) : -1;
        int low = i + 2 < escaped.size() ? HexValue(escaped[i + 2]) : -1;
        if (high < 0 || low < 0) return false;
        *text += static_cast<char>(high * 16 + low);
        // Leaves i on the second hex digit; the loop's own increment then moves past it.
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

bool ParseRunLine(std::string_view line, ParsedRunLine* parsed) {
  // Tabs inside a reason or a path are escaped, so the first tab surely ends the head and the next
  // one the path.
  std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return false;
  std::string_view head = line.substr(0, tab);
  std::string_view reason;
  std::size_t space = head.find(' ');
  if (space != std::string_view::npos) {
    if (head.substr(space, 2) != " (" || head.back() != ')') return false;
    // Drops the " (" and the ")": in "keep (abc)", 10 characters with the space at 4, it takes 3
    // characters from position 6.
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
  std::size_t sides = rest.find('\t');
  parsed->sides =
      sides == std::string_view::npos ? std::string() : std::string(rest.substr(sides + 1));
  // A bad escape is found only after the action and the sides are set, so on false the caller must
  // not use what `parsed` holds.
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
    line += EscapeText(event.action == RunAction::kLeaveOut ? EnglishLeftOutReason(event.reason)
                                                            : std::string(event.reason));
    line += ')';
  }
  line += '\t';
  line += EscapeText(event.path);
  // With equal sides the line stops here, and ParseRunLine gives back empty sides for it.
  if (SameFields(event.sender, event.recipient)) return line;
  AppendSide(&line, event.sender);
  AppendSide(&line, event.recipient);
  return line;
}
