// Local time: the offset from UTC and the calendar fields of a moment.
#pragma once

#include <cstdint>

namespace platform {

struct CalendarTime {
  int year = 0;
  int month = 0;  ///< 1 to 12
  int day = 0;    ///< 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

/// Offset of local time from UTC, in seconds, in force at this moment
/// (daylight saving included).
std::int64_t CurrentUtcOffset();

/// Splits `utc + offset` into calendar fields; false when the platform cannot.
bool ToCalendar(std::int64_t utc, std::int64_t offset, CalendarTime* out);

}  // namespace platform
