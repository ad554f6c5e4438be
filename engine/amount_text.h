// Amounts as the run's texts show them: bytes, rates and times, with the
// decimal comma in German.
#pragma once

#include <cstdint>
#include <string>

/// "10.7 KiB", "597.8 MiB", "24 B": binary units, one decimal from KiB on.
std::string ByteAmount(double bytes);
/// "1.4": seconds to a tenth.
std::string SecondsAmount(double seconds);
/// "0:01:23": hours, minutes and seconds, rounded to the second.
std::string ClockAmount(double seconds);
