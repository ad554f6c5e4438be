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
