// The language flag and how it is chosen from the system's language.
#include "engine/texts.h"

#include "platform/language.h"

bool UseEnglish = false;

void SelectLanguage(std::uint16_t language_id) { UseEnglish = !platform::IsGerman(language_id); }

void SelectLanguage() { SelectLanguage(platform::SystemDefaultLanguageId()); }
