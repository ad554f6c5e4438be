// Choosing the German or the English text of a program's message.
#include "tools/tool_text.h"

#include "platform/language.h"

namespace tools {

const char* ToolText::Get() const {
  constexpr unsigned kPrimaryLanguageMask = 0x3ff;
  constexpr unsigned kGerman = 7;
  bool german = (platform::SystemDefaultLanguageId() & kPrimaryLanguageMask) == kGerman;
  return german ? this->german : english;
}

}  // namespace tools
