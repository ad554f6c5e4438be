// A glyph bitmap loaded from the resources, its light grey turned into the button face.
#include "ui/owl/btn_bitmap.h"

#include <wx/image.h>
#include <wx/settings.h>

TBtnBitmap::TBtnBitmap(TModule*, int res_id) {
  const char* const* xpm = owl::FindBitmapXpm(res_id);
  if (!xpm) return;
  wxImage image(xpm);
  if (!image.IsOk()) return;
  wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
  image.Replace(0xC0, 0xC0, 0xC0, face.Red(), face.Green(), face.Blue());
  bitmap_ = wxBitmap(image);
}
