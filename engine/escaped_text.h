// The escaping of every name and reason a run prints for a script.
#pragma once

#include <string>
#include <string_view>

// No name can make a line of its own or a field of its own: a backslash is
// written "\\", a tab "\t", a line feed "\n", a carriage return "\r", any
// other control byte (below 0x20, and 0x7f) and each byte that is not part
// of valid UTF-8 "\xHH" with two lower-case hex digits. Every other byte
// stands for itself.

/// `text` escaped as above.
std::string EscapeText(std::string_view text);
/// The bytes `escaped` stands for; false when it holds an escape that
/// EscapeText never writes.
bool UnescapeText(std::string_view escaped, std::string* text);
