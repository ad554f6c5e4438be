// The form of the compiled-in resources and the lookups of the class library.
#pragma once

#include <cstddef>

// Resources are compiled into the program: the dialog templates as tables,
// the bitmaps and icons as XPM image data. The class library declares their
// form and the lookups; the program's resources (resources/) define them.

class TModule;  ///< the one program is the only module; null everywhere

namespace owl {

enum class ControlKind {
  kStatic,  ///< a text
  kPushButton,
  kGroupBox,
  kEtchedFrame,  ///< a line drawn as a sunken rule
  kRadioButton,  ///< automatic
  kCheckBox,     ///< automatic
};

/// Style bits of a template control.
enum ControlStyle : unsigned {
  kTabStop = 1u << 0,
  kCentered = 1u << 1,  ///< text centred in its rectangle
  kTextLeft = 1u << 2,  ///< a radio button's text left of the button, right-aligned
  kGroup = 1u << 3,     ///< starts a group of its own
};

/// Id of template controls that are never addressed.
inline constexpr int kNoId = -1;

/// One control of a dialog template; position and size in dialog units.
struct ControlTemplate {
  int id;
  ControlKind kind;
  const char* text;  ///< UTF-8
  int x, y, w, h;
  unsigned style;
};

/// A dialog template: caption, the font it was laid out for, size in dialog
/// units, and its controls in tab order.
struct DialogTemplate {
  int id;
  const char* caption;  ///< UTF-8
  const char* font_face;
  int font_points;
  int width, height;
  const ControlTemplate* controls;
  std::size_t control_count;
};

/// The dialog template with resource id `id`; null when there is none.
const DialogTemplate* FindDialogTemplate(int id);
/// XPM data of bitmap resource `id`; null when there is none.
const char* const* FindBitmapXpm(int id);
/// XPM data of icon resource `id`; null when there is none.
const char* const* FindIconXpm(int id);

}  // namespace owl
