// Button glyphs from the program's bitmap resources.
#pragma once

#include <wx/bitmap.h>

#include "ui/owl/resource.h"

/// A button glyph from a bitmap resource, its light grey (#C0C0C0) shown in
/// the system's button-face colour.
class TBtnBitmap {
 public:
  TBtnBitmap(TModule* module, int res_id);

  /// False when the resource is missing.
  bool IsOk() const { return bitmap_.IsOk(); }
  const wxBitmap& GetBitmap() const { return bitmap_; }

 private:
  wxBitmap bitmap_;
};
