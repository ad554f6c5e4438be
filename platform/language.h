// The user's default language, and the one test of whether it is German.
#pragma once

#include <cstdint>

namespace platform {

/// Windows-style language identifier of the user's default language; its low
/// ten bits are the primary language (7 is German, 9 English).
std::uint16_t SystemDefaultLanguageId();

/// Primary language 7, German of any country: the one test of "German" that
/// the texts and the system's own boxes share.
inline bool IsGerman(std::uint16_t language_id) {
  constexpr std::uint16_t kPrimaryLanguageMask = 0x3FF;
  constexpr std::uint16_t kGerman = 7;
  return (language_id & kPrimaryLanguageMask) == kGerman;
}

}  // namespace platform
