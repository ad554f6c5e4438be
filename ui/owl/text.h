// How the program's byte strings are shown as window texts.
#pragma once

#include <string_view>

#include <wx/string.h>

namespace owl {

/// Shows bytes as text: UTF-8 where they form it, each other byte as its
/// Latin-1 character, so a name is never shown as an empty text. (wxWidgets
/// converts narrow texts by the C locale, which the program never sets.)
wxString FromBytes(std::string_view bytes);

}  // namespace owl
