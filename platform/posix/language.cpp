// The default language read from the locale variables.
#include "platform/language.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace platform {

namespace {

constexpr std::uint16_t kLangEnglishUs = 0x0409;
constexpr std::uint16_t kLangGerman = 0x0407;

// The locale name in force for messages: the first of these set and not empty.
const char* MessageLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return nullptr;
}

}  // namespace

std::uint16_t SystemDefaultLanguageId() {
  const char* locale = MessageLocale();
  if (!locale) return kLangEnglishUs;
  // "de", "de_AT.UTF-8", "de_CH@euro": the language is the part before '_', '.' or '@'.
  std::size_t length = std::strcspn(locale, "_.@");
  if (length == 2 && std::strncmp(locale, "de", 2) == 0) return kLangGerman;
  return kLangEnglishUs;
}

bool UseGermanSystemMessages() {
  // The English words of one error tell whether the catalog was found.
  std::string english = std::strerror(ENOENT);
  const char* chosen = std::setlocale(LC_MESSAGES, "");
  if (chosen && english != std::strerror(ENOENT)) return true;
  // Debian installs the C library's catalogs (libc-l10n) without the
  // German locale itself; gettext reads LANGUAGE over any locale but "C".
  if (!std::setlocale(LC_MESSAGES, "C.UTF-8")) return false;
  setenv("LANGUAGE", "de", 0);
  return english != std::strerror(ENOENT);
}

}  // namespace platform
