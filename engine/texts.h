// The program's texts come in pairs, German and English, and one process-wide
// flag picks which of them is shown.
#pragma once

#include <cstdint>

/// Process-wide language flag: false shows the German text of every pair.
extern bool UseEnglish;

/// Sets UseEnglish from a Windows-style language identifier: primary
/// language 7 (German, any country) selects German, everything else English.
void SelectLanguage(std::uint16_t language_id);
/// The same, from the system's default language.
void SelectLanguage();

/// A German and an English text of the same message, built into the program.
struct TextPair {
  const char* german;
  const char* english;

  const char* Get() const { return UseEnglish ? english : german; }
};

inline constexpr TextPair kErrorCaption = {"FehlerMeldung", "ErrorMessage"};
inline constexpr TextPair kMessageCaption = {"Meldung", "Message"};
