// A template's push button given a glyph bitmap.
#include "ui/owl/glyph_button.h"

#include <wx/button.h>

#include "ui/owl/dialog.h"

TGlyphButton::TGlyphButton(TDialog* parent, int res_id) : TControl(parent, res_id) {}

void TGlyphButton::Create() {
  wxWindow* dialog = parent_->GetHandle();
  // A second call keeps the control already found; without a dialog window there is nothing to
  // search.
  if (window_ || !dialog) return;
  window_ = dialog->FindWindow(id_);
}

void TGlyphButton::SetGlyph(std::unique_ptr<TBtnBitmap> glyph) {
  glyph_ = std::move(glyph);
  auto* button = dynamic_cast<wxButton*>(window_);
  // Create must come first: while window_ is null the cast yields null, and the glyph is stored
  // but not shown.
  if (!button || !glyph_ || !glyph_->IsOk()) return;
  button->SetBitmap(glyph_->GetBitmap(), wxLEFT);
}
