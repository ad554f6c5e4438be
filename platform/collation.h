// The order in which the user's language sorts names: Ä beside A, not
// after Z, as the lists of entries show them.
#pragma once

#include <string_view>

namespace platform {

/// The collation of one locale, as strcoll compares under it.
class Collation {
 public:
  /// The collation of `locale_name` ("de_DE.UTF-8"; "" for the user's, from
  /// LC_ALL, LC_COLLATE or LANG). Where that locale is not installed, byte
  /// order.
  explicit Collation(const char* locale_name);
  ~Collation();
  Collation(const Collation&) = delete;
  Collation& operator=(const Collation&) = delete;

  /// Whether `a` sorts before `b`. Where the locale finds two texts equal,
  /// their bytes decide, so that the order is total.
  bool Before(std::string_view a, std::string_view b) const;
  /// False when the locale was not found and bytes decide.
  bool found() const { return locale_ != nullptr; }

 private:
  void* locale_ = nullptr;  ///< the locale_t of <locale.h>
};

/// The user's collation, read once from the environment.
const Collation& UserCollation();

}  // namespace platform
