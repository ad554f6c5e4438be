// The leftover-free directories of a tree: noted in scan order, looked up in
// sorted order.
#include "engine/leftover_free.h"

#include <algorithm>

void LeftoverFreeDirectories::Add(std::string_view relative) {
  starts_.push_back(paths_.size());
  paths_.append(relative);
  paths_ += '\0';
  sealed_ = false;
}

std::string_view LeftoverFreeDirectories::At(std::size_t start) const {
  return std::string_view(paths_.data() + start);
}

void LeftoverFreeDirectories::Seal() {
  std::sort(starts_.begin(), starts_.end(),
            [this](std::size_t a, std::size_t b) { return At(a) < At(b); });
  paths_.shrink_to_fit();
  starts_.shrink_to_fit();
  sealed_ = true;
}

bool LeftoverFreeDirectories::Contains(std::string_view relative) const {
  // A path holding a NUL could match a shorter one; no directory is named so.
  if (!sealed_ || relative.find('\0') != std::string_view::npos) return false;
  auto found = std::lower_bound(
      starts_.begin(), starts_.end(), relative,
      [this](std::size_t start, std::string_view wanted) { return At(start) < wanted; });
  return found != starts_.end() && At(*found) == relative;
}
