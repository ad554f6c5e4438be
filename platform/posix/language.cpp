// The default language read from the locale variables.
#include "platform/language.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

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

}  // namespace platform
