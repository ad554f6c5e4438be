// Telling which entries a copy leaves out: neither files nor directories.
#include "tools/left_out_entry.h"

#include <cstdio>

#include "platform/listing.h"

bool LeftOutEntryAt(const platform::HeldDirectory& directory, const std::string& name,
                    LeftOutKind* kind, std::string* detail) {
  platform::LeftOut left_out = platform::LeftOutAt(directory, name, detail);
  // `kind` stays unwritten when the result is false, so a caller may read it only after true.
  if (left_out == platform::LeftOut::kNone) return false;
  *kind = LeftOutKindOf(left_out);
  return true;
}

void PrintLeftOut(const char* program, const std::string& path, LeftOutKind kind,
                  const std::string& detail) {
  // The static's initializer runs SelectLanguage once, on the first call and before the line below
  // builds its text; the comma expression only supplies a value to store.
  static const bool language_chosen = (SelectLanguage(), true);
  (void)language_chosen;
  std::fputs(LeftOutLine(program, path, LeftOutReason(kind, detail)).c_str(), stderr);
}
