// Writes icon resource 2 as a PNG file for the desktop's icon theme:
//   velmar_icon_png <output.png>

#include <cstdio>

#include <wx/image.h>
#include <wx/init.h>

#include "resources/resource_ids.h"
#include "ui/owl/resource.h"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
    return 2;
  }
  wxInitializer init;
  if (!init.IsOk()) {
    std::fprintf(stderr, "%s: cannot start wxWidgets\n", argv[0]);
    return 1;
  }
  wxImage::AddHandler(new wxPNGHandler);
  wxImage icon(owl::FindIconXpm(res::kProgramIcon));
  if (!icon.IsOk() || !icon.SaveFile(wxString::FromUTF8(argv[1]), wxBITMAP_TYPE_PNG)) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
