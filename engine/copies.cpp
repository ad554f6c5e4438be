// What every implementation of the copies refuses alike.
#include "engine/copies.h"

#include "engine/catalog_record.h"
#include "platform/path.h"

namespace {

// Reasons of copies that are never tried.
constexpr std::string_view kTooLongReason = "path longer than 259 characters";
constexpr std::string_view kOutsideTreeReason = "path leaves the entry's directory";

}  // namespace

// Leaves `err` untouched when the copy is allowed; a path that breaks both rules gets the length
// reason, since that is tested first.
bool MayCopy(const SetupEntry& sender, const SetupEntry& recipient, std::string_view relative,
             std::string* err) {
  // Either side's path can be the longer one, as the two roots differ; a length of exactly
  // kMaxPathLength still passes.
  if (RecordPath(sender.Path.view(), relative).size() > kMaxPathLength ||
      RecordPath(recipient.Path.view(), relative).size() > kMaxPathLength) {
    *err = kTooLongReason;
    return false;
  }
  if (!platform::StaysInsideTree(relative)) {
    *err = kOutsideTreeReason;
    return false;
  }
  return true;
}

KeptReport::KeptReport(const PlannedCopy& copy) : action_(copy.done.action) {
  const RunEvent& done = copy.done;
  // done() reads these back by index, so a change of order here must be made there too.
  const std::string_view texts[kTexts] = {
      copy.relative,       done.reason,         done.sender.date,
      done.sender.time,    done.sender.size,    done.recipient.date,
      done.recipient.time, done.recipient.size, done.from};
  std::size_t length = 0;
  for (std::string_view text : texts) length += text.size();
  texts_.reserve(length);
  for (std::size_t i = 0; i < kTexts; ++i) {
    texts_.append(texts[i]);
    // Ends are 16-bit offsets, so the nine texts together must not exceed 65535 bytes.
    ends_[i] = static_cast<std::uint16_t>(texts_.size());
  }
}

std::string_view KeptReport::Text(std::size_t i) const {
  // Texts of 5, 0 and 10 bytes have the ends 5, 5 and 15: Text(1) is empty, Text(2) starts at 5.
  std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(texts_).substr(begin, ends_[i] - begin);
}

RunEvent KeptReport::done() const {
  RunEvent event{
      action_, Text(0), Text(1), {Text(2), Text(3), Text(4)}, {Text(5), Text(6), Text(7)}};
  event.from = Text(8);
  return event;
}
