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

/// Makes the system's own words (strerror, in the reasons of failures)
/// German: from the user's German locale where it is installed, else from
/// the C library's German catalog over C.UTF-8 (LANGUAGE=de, unless the
/// user set LANGUAGE). Call before any thread starts. False when neither
/// gives German words (no German catalog installed): they stay English.
bool UseGermanSystemMessages();

}  // namespace platform
