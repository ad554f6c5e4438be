#include "ui/owl/control.h"

#include <wx/window.h>

void TControl::SetFocus() {
  if (window_) window_->SetFocus();
}
