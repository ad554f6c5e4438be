// Times as the run's texts show them, with the decimal comma in German
// (bytes: engine/byte_count.h).
#pragma once

#include <string>

/// "1.4": seconds to a tenth.
std::string SecondsAmount(double seconds);
/// "0:01:23": hours, minutes and seconds, rounded to the second.
std::string ClockAmount(double seconds);
