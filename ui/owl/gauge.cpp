#include "ui/owl/gauge.h"

#include <wx/gauge.h>

#include "ui/owl/dialog.h"

TGauge::TGauge(TDialog* parent, int id, int x, int y, int w, int h)
    : TControl(parent, id), x_(x), y_(y), w_(w), h_(h) {}

void TGauge::Create() {
  wxWindow* dialog = parent_->GetHandle();
  if (window_ || !dialog) return;
  wxRect rect = parent_->MapTemplatePixels(x_, y_, w_, h_);
  window_ =
      new wxGauge(dialog, id_, max_ - min_, rect.GetPosition(), rect.GetSize(), wxGA_HORIZONTAL);
}

void TGauge::SetRange(int min, int max) {
  min_ = min;
  max_ = max;
  if (auto* gauge = static_cast<wxGauge*>(window_)) gauge->SetRange(max_ - min_);
}

void TGauge::SetValue(int value) {
  auto* gauge = static_cast<wxGauge*>(window_);
  if (!gauge) return;
  gauge->SetValue(value - min_);
}

int TGauge::GetValue() const {
  auto* gauge = static_cast<wxGauge*>(window_);
  return gauge ? gauge->GetValue() + min_ : min_;
}
