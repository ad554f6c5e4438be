// A locale's collation through newlocale and strcoll_l, which leave the
// process's own locale alone.
#include "platform/collation.h"

#include <locale.h>
#include <string.h>

#include <string>

namespace platform {

Collation::Collation(const char* locale_name) {
  locale_t made = newlocale(LC_COLLATE_MASK, locale_name, static_cast<locale_t>(0));
  locale_ = made == static_cast<locale_t>(0) ? nullptr : made;
}

Collation::~Collation() {
  if (locale_) freelocale(static_cast<locale_t>(locale_));
}

bool Collation::Before(std::string_view a, std::string_view b) const {
  if (locale_) {
    // strcoll_l wants terminated texts.
    std::string first(a);
    std::string second(b);
    int order = strcoll_l(first.c_str(), second.c_str(), static_cast<locale_t>(locale_));
    if (order != 0) return order < 0;
  }
  return a < b;
}

const Collation& UserCollation() {
  static const Collation user("");
  return user;
}

}  // namespace platform
