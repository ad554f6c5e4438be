// Bytes to a window text: UTF-8 where they form it, Latin-1 elsewhere.
#include "ui/owl/text.h"

#include <cstddef>
#include <cstdint>

namespace owl {

namespace {

// Length of the well-formed UTF-8 sequence at `bytes[at]` and its code point;
// 0 when the bytes there are no such sequence (overlong forms, surrogates
// and values past U+10FFFF included).
std::size_t DecodeUtf8(std::string_view bytes, std::size_t at, std::uint32_t* code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  unsigned char lead = byte(0);
  std::size_t length;
  std::uint32_t value;
  std::uint32_t minimum;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

}  // namespace

wxString FromBytes(std::string_view bytes) {
  wxString text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    std::uint32_t code;
    std::size_t length = DecodeUtf8(bytes, at, &code);
    if (length == 0) {
      code = static_cast<unsigned char>(bytes[at]);
      length = 1;
    }
    text += wxUniChar(code);
    at += length;
  }
  return text;
}

}  // namespace owl
