// The glyphs of the three lower buttons and the program's icon, drawn in the
// 16 colours of the classic palette. The light grey #C0C0C0 of a glyph is
// shown in the button-face colour.

#include "resources/resource_ids.h"
#include "ui/owl/resource.h"

namespace {

#include "resources/glyph_10.xpm"
#include "resources/glyph_11.xpm"
#include "resources/glyph_12.xpm"
#include "resources/icon_2.xpm"

}  // namespace

namespace owl {

const char* const* FindBitmapXpm(int id) {
  switch (id) {
    case res::kOkGlyph:
      return kGlyph10Xpm;
    case res::kHelpGlyph:
      return kGlyph11Xpm;
    case res::kCancelGlyph:
      return kGlyph12Xpm;
  }
  return nullptr;
}

const char* const* FindIconXpm(int id) {
  if (id == res::kProgramIcon) return kIcon2Xpm;
  return nullptr;
}

}  // namespace owl
