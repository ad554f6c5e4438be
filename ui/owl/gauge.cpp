// The dialog's progress gauge, drawn as the class library draws it.
#include "ui/owl/gauge.h"

#include <wx/dcclient.h>
#include <wx/gauge.h>
#include <wx/settings.h>

#include "ui/owl/dialog.h"

namespace {

// A bar drawn over the whole height of its rectangle, as the class
// library's gauge draws itself: a sunken edge and a solid fill. The
// desktop's own progress bar shows only a thin line in a tall rectangle.
class BarGauge : public wxGaugeBase {
 public:
  BarGauge(wxWindow* parent, int id, int range, const wxRect& rect) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, range, rect.GetPosition(), rect.GetSize(), wxGA_HORIZONTAL);
    Bind(wxEVT_PAINT, &BarGauge::OnPaint, this);
  }

  void SetValue(int value) override {
    if (value == GetValue() && pulse_ < 0) return;
    pulse_ = -1;
    wxGaugeBase::SetValue(value);
    Refresh(false);
  }

  void Pulse() override {
    pulse_ = (pulse_ + 1) % (2 * kPulseSteps);
    Refresh(false);
  }

  void SetRange(int range) override {
    wxGaugeBase::SetRange(range);
    Refresh(false);
  }

 private:
  void OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    wxSize size = GetClientSize();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
    dc.DrawRectangle(0, 0, size.x, size.y);
    int range = GetRange();
    int inner = size.x - 2;
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)));
    if (pulse_ >= 0) {
      int block = inner / 5;
      int step = pulse_ < kPulseSteps ? pulse_ : 2 * kPulseSteps - pulse_;
      dc.DrawRectangle(1 + (inner - block) * step / kPulseSteps, 1, block, size.y - 2);
    } else {
      int filled = range > 0 ? inner * GetValue() / range : 0;
      if (filled > 0) dc.DrawRectangle(1, 1, filled, size.y - 2);
    }
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
    dc.DrawLine(0, 0, size.x - 1, 0);
    dc.DrawLine(0, 0, 0, size.y - 1);
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT)));
    dc.DrawLine(0, size.y - 1, size.x, size.y - 1);
    dc.DrawLine(size.x - 1, 0, size.x - 1, size.y);
  }

  // Steps of the pulse's block from one end to the other.
  static constexpr int kPulseSteps = 20;
  // The block's step, 0 to 2 * kPulseSteps - 1 (there and back); -1 shows the fill.
  int pulse_ = -1;
};

}  // namespace

TGauge::TGauge(TDialog* parent, int id, int x, int y, int w, int h)
    : TControl(parent, id), x_(x), y_(y), w_(w), h_(h) {}

void TGauge::Create() {
  wxWindow* dialog = parent_->GetHandle();
  if (window_ || !dialog) return;
  window_ = new BarGauge(dialog, id_, max_ - min_, parent_->MapTemplatePixels(x_, y_, w_, h_));
}

void TGauge::SetRange(int min, int max) {
  min_ = min;
  max_ = max;
  if (auto* gauge = static_cast<wxGaugeBase*>(window_)) gauge->SetRange(max_ - min_);
}

void TGauge::SetValue(int value) {
  if (auto* gauge = static_cast<wxGaugeBase*>(window_)) gauge->SetValue(value - min_);
}

void TGauge::Pulse() {
  if (auto* gauge = static_cast<wxGaugeBase*>(window_)) gauge->Pulse();
}

int TGauge::GetValue() const {
  auto* gauge = static_cast<wxGaugeBase*>(window_);
  return gauge ? gauge->GetValue() + min_ : min_;
}
