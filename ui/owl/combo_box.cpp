// A drop-down list sorted in the user's collation whose items keep their
// exact bytes.
#include "ui/owl/combo_box.h"

#include <wx/choice.h>
#include <wx/clntdata.h>

#include "platform/collation.h"
#include "ui/owl/dialog.h"
#include "ui/owl/text.h"

namespace {

// A closed drop-down list of the template's font is one line of text plus
// its frame: 13 + 8 pixels.
constexpr int kTemplateClosedHeight = 21;

// The bytes of an item, which its shown text may not give back.
class ItemBytes : public wxClientData {
 public:
  explicit ItemBytes(std::string_view bytes) : bytes_(bytes) {}
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace

TComboBox::TComboBox(TDialog* parent, int id, int x, int y, int w, int)
    : TControl(parent, id), x_(x), y_(y), w_(w) {}

void TComboBox::Create() {
  wxWindow* dialog = parent_->GetHandle();
  if (window_ || !dialog) return;
  // GTK draws a closed drop-down at a height of its own; it keeps the centre
  // of the closed list's row.
  wxRect rect = parent_->MapTemplatePixels(x_, y_, w_, kTemplateClosedHeight);
  auto* choice =
      new wxChoice(dialog, id_, rect.GetPosition(), wxSize(rect.width, -1), 0, nullptr, 0);
  int height = choice->GetBestSize().y;
  choice->SetSize(rect.x, rect.y + (rect.height - height) / 2, rect.width, height);
  window_ = choice;
}

int TComboBox::AddString(std::string_view item) {
  auto* choice = static_cast<wxChoice*>(window_);
  if (!choice) return -1;
  // wxCB_SORT would sort by code point, Ä after Z; the user's language
  // decides, as the system's own sorted lists do.
  const platform::Collation& collation = platform::UserCollation();
  unsigned position = choice->GetCount();
  while (position > 0 &&
         collation.Before(item,
                          static_cast<ItemBytes*>(choice->GetClientObject(position - 1))->bytes()))
    --position;
  return choice->Insert(owl::FromBytes(item), position, new ItemBytes(item));
}

int TComboBox::GetSelIndex() const {
  auto* choice = static_cast<wxChoice*>(window_);
  return choice ? choice->GetSelection() : -1;
}

std::string TComboBox::GetString(int index) const {
  auto* choice = static_cast<wxChoice*>(window_);
  if (!choice || index < 0 || static_cast<unsigned>(index) >= choice->GetCount()) return {};
  return static_cast<ItemBytes*>(choice->GetClientObject(index))->bytes();
}

int TComboBox::GetCount() const {
  auto* choice = static_cast<wxChoice*>(window_);
  return choice ? static_cast<int>(choice->GetCount()) : 0;
}
