// Local time through localtime_r.
#include "platform/time.h"

#include <ctime>

namespace platform {

std::int64_t CurrentUtcOffset() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return 0;
  return local.tm_gmtoff;
}

bool ToCalendar(std::int64_t utc, std::int64_t offset, CalendarTime* out) {
  // The offset goes in before the split because gmtime_r applies no time zone itself: utc 0 with
  // offset 3600 gives hour 1 on 1 January 1970. The tm counts years from 1900 and months from 0.
  std::time_t shifted = static_cast<std::time_t>(utc + offset);
  std::tm fields{};
  if (!gmtime_r(&shifted, &fields)) return false;
  out->year = fields.tm_year + 1900;
  out->month = fields.tm_mon + 1;
  out->day = fields.tm_mday;
  out->hour = fields.tm_hour;
  out->minute = fields.tm_min;
  out->second = fields.tm_sec;
  return true;
}

}  // namespace platform
