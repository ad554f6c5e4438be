// The class library's progress gauge.
#pragma once

#include "ui/owl/control.h"

/// A horizontal progress bar, filled over its whole height.
class TGauge : public TControl {
 public:
  /// Position and size in pixels of the template's font.
  TGauge(TDialog* parent, int id, int x, int y, int w, int h);

  void Create() override;
  void SetRange(int min, int max);
  void SetValue(int value);
  int GetValue() const;
  /// Moves a block to and fro instead of the fill, one step a call, to show
  /// that work of an unknown length goes on; SetValue shows the fill again.
  void Pulse();

 private:
  int x_, y_, w_, h_;
  int min_ = 0;
  int max_ = 100;
};
