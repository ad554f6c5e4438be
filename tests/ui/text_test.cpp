// Byte strings shown as window texts.
#include "ui/owl/text.h"

#include <gtest/gtest.h>

TEST(FromBytes, Utf8WhereItIsElseLatin1) {
  struct Case {
    const char* bytes;
    const char* shown;  // UTF-8
  } cases[] = {
      {"Alpha", "Alpha"},
      {"B\xC3\xBC"
       "cher",
       "Bücher"},  // UTF-8
      {"B\xFC"
       "cher",
       "Bücher"},                                // Latin-1
      {"\xE2\x82\xAC 5", "€ 5"},                 // three bytes
      {"\xF0\x9F\x93\x81", "\xF0\x9F\x93\x81"},  // four bytes
      {"end\xC3", "endÃ"},                       // cut short at the end
      {"\xC3(", "Ã("},                           // lead byte without its follower
      {"\xC0\xAF", "À¯"},                        // overlong form of '/'
      {"\xED\xA0\x80", "í\xC2\xA0\xC2\x80"},     // a surrogate
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.shown, owl::FromBytes(c.bytes).utf8_string()) << c.bytes;
  }
}
