// Byte counts in binary units, for the progress and summary lines.
#include "engine/byte_count.h"

#include <cstdio>

#include "engine/texts.h"

std::string ByteCountText(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  if (!UseEnglish) {
    for (char& c : text) c = c == '.' ? ',' : c;
  }
  return text;
}
