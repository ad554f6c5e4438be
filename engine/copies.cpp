// What every implementation of the copies refuses alike.
#include "engine/copies.h"

#include "engine/catalog_record.h"
#include "platform/path.h"

namespace {

// Reasons of copies that are never tried.
constexpr std::string_view kTooLongReason = "path longer than 259 characters";
constexpr std::string_view kOutsideTreeReason = "path leaves the entry's directory";

}  // namespace

bool MayCopy(const SetupEntry& sender, const SetupEntry& recipient, std::string_view relative,
             std::string* err) {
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

KeptReport::KeptReport(const PlannedCopy& copy)
    : action_(copy.done.action),
      relative_(copy.relative),
      reason_(copy.done.reason),
      sides_{std::string(copy.done.sender.date),    std::string(copy.done.sender.time),
             std::string(copy.done.sender.size),    std::string(copy.done.recipient.date),
             std::string(copy.done.recipient.time), std::string(copy.done.recipient.size)},
      from_(copy.done.from) {}

RunEvent KeptReport::done() const {
  const std::string* s = sides_;
  RunEvent event{action_, relative_, reason_, {s[0], s[1], s[2]}, {s[3], s[4], s[5]}};
  event.from = from_;
  return event;
}
