// Left-out lines and, when some were held back, the count of each kind.
#include "cli/left_out_lines.h"

#include <string>

#include "engine/text_format.h"

namespace {

// "%s" the kind of the one entry, or "%u" how many of the kind "%s".
constexpr TextPair kLeftOutOne = {"velmar-cli: 1 Eintrag ausgelassen: %s\n",
                                  "velmar-cli: 1 entry left out: %s\n"};
constexpr TextPair kLeftOutCount = {"velmar-cli: %u Einträge ausgelassen, jeweils %s\n",
                                    "velmar-cli: %u entries left out, each %s\n"};

}  // namespace

void LeftOutLines::Add(const RunEvent& event) {
  if (event.action != RunAction::kLeaveOut) return;
  LeftOutKind kind = LeftOutKind::kUnexamined;
  LeftOutKindOf(event.reason, &kind);
  tally_.Add(kind);
  if (cap_ != 0 && named_ >= cap_) return;
  ++named_;
  std::fputs(LeftOutLine("velmar-cli", event.path, event.reason).c_str(), out_);
  std::fflush(out_);
}

void LeftOutLines::Finish() {
  if (finished_ || named_ == tally_.total()) return;
  finished_ = true;
  for (std::size_t i = 0; i < kLeftOutKindCount; ++i) {
    auto kind = static_cast<LeftOutKind>(i);
    if (tally_.count(kind) == 0) continue;
    unsigned count = tally_.count(kind);
    const char* text = LeftOutText(kind).Get();
    std::fputs((count == 1 ? FormatText(kLeftOutOne.Get(), text)
                           : FormatText(kLeftOutCount.Get(), count, text))
                   .c_str(),
               out_);
  }
  std::fflush(out_);
}
