// Left-out lines and, when some were held back, the count of each kind.
#include "cli/left_out_lines.h"

#include <string>

#include "engine/text_format.h"

namespace {

// "%u" how many entries of the kind "%s".
constexpr TextPair kLeftOutCount = {"velmar-cli: %u ausgelassen: %s\n",
                                    "velmar-cli: %u left out: %s\n"};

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
    std::fputs(FormatText(kLeftOutCount.Get(), tally_.count(kind), LeftOutText(kind).Get()).c_str(),
               out_);
  }
  std::fflush(out_);
}
