// The class library's drop-down list control.
#pragma once

#include <string>
#include <string_view>

#include "ui/owl/control.h"

/// A drop-down list without edit field whose items are kept sorted as the
/// user's language sorts (platform::UserCollation). Items are byte strings; GetString gives back
/// exactly the bytes added.
class TComboBox : public TControl {
 public:
  /// Position and size in pixels of the template's font. `h`, the height
  /// with the list dropped down, is GTK's to choose.
  TComboBox(TDialog* parent, int id, int x, int y, int w, int h);

  void Create() override;
  /// Adds an item; its position in the sorted list, negative on failure.
  int AddString(std::string_view item);
  /// Position of the selection; negative when nothing is selected.
  int GetSelIndex() const;
  /// The item at `index`; empty when there is none.
  std::string GetString(int index) const;
  int GetCount() const;

 private:
  int x_, y_, w_;
};
