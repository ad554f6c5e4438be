// The left-out kinds' texts, the left-out line, and how a run names them.
#include "engine/left_out.h"

#include "engine/escaped_text.h"
#include "engine/run_report.h"
#include "engine/text_format.h"
#include "platform/path.h"

namespace {

// Indexed by the value of LeftOutKind, so the order has to follow the enumerators exactly, and a
// new kind needs its text at the same position and a higher kLeftOutKindCount.
constexpr TextPair kTexts[kLeftOutKindCount] = {
    {"ein Verweis auf ein Verzeichnis", "a link to a directory"},
    {"ein Verweis ohne Ziel", "a dangling link"},
    {"eine Sonderdatei (FIFO)", "a special file (FIFO)"},
    {"eine Sonderdatei (Socket)", "a special file (socket)"},
    {"eine Sonderdatei (Gerät)", "a special file (device)"},
    {"ein Verzeichnis, dessen Name mit einem Punkt beginnt",
     "a directory whose name begins with a dot"},
    {"ein Verzeichnis ohne Dateien für die Liste", "a directory without files to record"},
    {"ein Pfad mit mehr als 259 Zeichen", "a path of more than 259 characters"},
    {"ein Name, der länger ist, als das System zulässt", "a name longer than the system accepts"},
    {"ein Eintrag, den das System nicht beschreibt", "an entry the system does not describe"},
    {"durch ein Muster ausgeschlossen", "excluded by a pattern"},
    {"gehört einem anderen Benutzer und wird nicht beachtet",
     "belongs to another user and is not obeyed"},
    {"der Ordner für aufgehobene Versionen", "the versions folder"},
    {"die Musterdatei des Empfängers", "the recipient's pattern file"},
};

// "%s" the program, the path, then the kind.
constexpr TextPair kLine = {"%s: ausgelassen '%s': %s\n", "%s: left out '%s': %s\n"};

}  // namespace

const TextPair& LeftOutText(LeftOutKind kind) { return kTexts[static_cast<std::size_t>(kind)]; }

// LeftOutKindOf takes this form apart again, so the text has to come first and the detail after "
// (".
std::string LeftOutReason(LeftOutKind kind, std::string_view detail) {
  std::string reason = LeftOutText(kind).Get();
  if (detail.empty()) return reason;
  reason += " (";
  reason += detail;
  reason += ')';
  return reason;
}

// The program name is copied into a string because a string_view need not end in the null byte
// that c_str() provides.
std::string LeftOutLine(std::string_view program, std::string_view path, std::string_view reason) {
  return FormatText(kLine.Get(), std::string(program).c_str(), EscapeText(path).c_str(),
                    EscapeText(reason).c_str());
}

// Compares with the texts of the language now in use, so a reason has to be read back in the
// language it was made in.
bool LeftOutKindOf(std::string_view reason, LeftOutKind* kind) {
  for (std::size_t i = 0; i < kLeftOutKindCount; ++i) {
    std::string_view text = kTexts[i].Get();
    if (reason.substr(0, text.size()) != text) continue;
    std::string_view rest = reason.substr(text.size());
    // After the kind's text may come nothing or a detail; this keeps a longer sentence that merely
    // begins the same way from matching.
    if (!rest.empty() && rest.substr(0, 2) != " (") continue;
    *kind = static_cast<LeftOutKind>(i);
    return true;
  }
  return false;
}

std::string EnglishLeftOutReason(std::string_view reason) {
  LeftOutKind kind;
  if (!LeftOutKindOf(reason, &kind)) return std::string(reason);
  std::string_view shown = LeftOutText(kind).Get();
  // Swaps only the leading text and keeps the detail: "ein Verweis ohne Ziel (x)" becomes "a
  // dangling link (x)".
  return LeftOutText(kind).english + std::string(reason.substr(shown.size()));
}

LeftOutKind LeftOutKindOf(platform::LeftOut listed) {
  switch (listed) {
    case platform::LeftOut::kLinkToDirectory:
      return LeftOutKind::kLinkToDirectory;
    case platform::LeftOut::kDanglingLink:
      return LeftOutKind::kDanglingLink;
    case platform::LeftOut::kFifo:
      return LeftOutKind::kFifo;
    case platform::LeftOut::kSocket:
      return LeftOutKind::kSocket;
    case platform::LeftOut::kDevice:
      return LeftOutKind::kDevice;
    case platform::LeftOut::kNameTooLong:
      return LeftOutKind::kNameTooLong;
    case platform::LeftOut::kNone:
    case platform::LeftOut::kUnexamined:
      return LeftOutKind::kUnexamined;
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn about a new one.
  return LeftOutKind::kUnexamined;
}

void LeftOutNames::Report(OperatorServices& ops, LeftOutKind kind, std::string_view path,
                          std::string_view detail) {
  std::string reason = LeftOutReason(kind, detail);
  if (!root_.empty()) {
    std::string_view below = platform::PathBelow(path, root_);
    // A path that does not lie below the root keeps its full form.
    if (!below.empty()) path = below;
  }
  if (keeping_) {
    // The event holds only views, so a kept one needs its own copy of the path and the reason.
    kept_.push_back({std::string(path), std::move(reason)});
    return;
  }
  ops.Report(RunEvent{RunAction::kLeaveOut, path, reason, {}, {}});
}

void ReportLeftOut(OperatorServices& ops, LeftOutNames* names, LeftOutKind kind,
                   std::string_view path, std::string_view detail) {
  // Without `names` there is no root to shorten by and no hold, so the event goes out at once with
  // the path as given.
  if (names) return names->Report(ops, kind, path, detail);
  std::string reason = LeftOutReason(kind, detail);
  ops.Report(RunEvent{RunAction::kLeaveOut, path, reason, {}, {}});
}

void LeftOutNames::Release(OperatorServices& ops) {
  // Cleared before the loop, so anything left out from here on is reported directly instead of
  // joining the list being emptied.
  keeping_ = false;
  for (const Kept& kept : kept_) {
    ops.Report(RunEvent{RunAction::kLeaveOut, kept.path, kept.reason, {}, {}});
  }
  kept_.clear();
  // clear() alone would keep the memory, which can be large after a scan of a big tree.
  kept_.shrink_to_fit();
}

void LeftOutNames::Drop() {
  keeping_ = false;
  kept_.clear();
  kept_.shrink_to_fit();
}
