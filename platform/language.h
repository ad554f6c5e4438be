#pragma once

#include <cstdint>

namespace platform {

/// Windows-style language identifier of the user's default language; its low
/// ten bits are the primary language (7 is German, 9 English).
std::uint16_t SystemDefaultLanguageId();

}  // namespace platform
