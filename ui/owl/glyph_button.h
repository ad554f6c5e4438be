// Push buttons that show a glyph beside their text.
#pragma once

#include <memory>

#include "ui/owl/btn_bitmap.h"
#include "ui/owl/control.h"

/// A push button of the dialog's template that shows a glyph left of its text.
class TGlyphButton : public TControl {
 public:
  /// Takes over the template's button `res_id`.
  TGlyphButton(TDialog* parent, int res_id);

  /// Attaches to the template's button.
  void Create() override;
  /// The button owns its glyph.
  void SetGlyph(std::unique_ptr<TBtnBitmap> glyph);

 private:
  std::unique_ptr<TBtnBitmap> glyph_;
};
