// Escaping a name or a reason so that it stays on its line and in its field.
#include "engine/escaped_text.h"

namespace {

// The length of the valid UTF-8 sequence that starts `text`, 0 when none does.
std::size_t Utf8Length(std::string_view text) {
  // The cast keeps bytes from 0x80 up positive where char is signed, so the range tests below
  // hold. The first byte is read before any size test: `text` must not be empty, which the loop in
  // EscapeText ensures.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(0);
  std::size_t length = 0;
  if (first < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms and 0x80 to 0xBF only continue a sequence, so
  // they all end in the 0 below.
  if (first >= 0xC2 && first <= 0xDF)
    length = 2;
  else if (first >= 0xE0 && first <= 0xEF)
    length = 3;
  else if (first >= 0xF0 && first <= 0xF4)
    length = 4;
  else
    return 0;
  // A sequence cut off by the end of the text must be refused before the loop reads its later
  // bytes.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  // No overlong forms, no surrogates, nothing past U+10FFFF.
  if (first == 0xE0 && byte(1) < 0xA0) return 0;
  if (first == 0xED && byte(1) > 0x9F) return 0;
  if (first == 0xF0 && byte(1) < 0x90) return 0;
  if (first == 0xF4 && byte(1) > 0x8F) return 0;
  return length;
}

// Upper-case digits give -1, since EscapeText writes none: UnescapeText thus refuses "\xC3" but
// takes "\xc3".
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string EscapeText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  while (!text.empty()) {
    auto c = static_cast<unsigned char>(text[0]);
    std::size_t length = Utf8Length(text);
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c < 0x20 || c == 0x7F || length == 0) {
      // Only this one byte is used up, and the next is tried as a new start: the bytes E2 82 61
      // come out as "\xe2\x82a".
      escaped += "\\x";
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0xF];
    } else {
      escaped.append(text.substr(0, length));
      text.remove_prefix(length);
      continue;
    }
    text.remove_prefix(1);
  }
  return escaped;
}

// On false, `text` keeps what was decoded before the bad escape.
bool UnescapeText(std::string_view escaped, std::string* text) {
  text->clear();
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\') {
      *text += escaped[i];
      continue;
    }
    if (++i == escaped.size()) return false;
    switch (escaped[i]) {
      case '\\':
        *text += '\\';
        break;
      case 't':
        *text += '\t';
        break;
      case 'n':
        *text += '\n';
        break;
      case 'r':
        *text += '\r';
        break;
      case 'x': {
        int high = i + 1 < escaped.size() ? HexValue(escaped[i + 1]) : -1;
        int low = i + 2 < escaped.size() ? HexValue(escaped[i + 2]) : -1;
        if (high < 0 || low < 0) return false;
        *text += static_cast<char>(high * 16 + low);
        // The loop's own ++i then steps past the second digit.
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}
