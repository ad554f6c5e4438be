// What every control object does: its focus goes through its dialog.
#include "ui/owl/control.h"

#include "ui/owl/dialog.h"

void TControl::SetFocus() {
  if (window_) parent_->FocusControl(window_);
}
