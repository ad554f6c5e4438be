// Seconds and clock times in the language of the run's texts.
#include "engine/amount_text.h"

#include <cstdio>

#include "engine/texts.h"

namespace {

std::string WithDecimalComma(std::string text) {
  if (!UseEnglish) {
    for (char& c : text) c = c == '.' ? ',' : c;
  }
  return text;
}

}  // namespace

std::string SecondsAmount(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return WithDecimalComma(text);
}

std::string ClockAmount(double seconds) {
  auto total = static_cast<long long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  return text;
}
