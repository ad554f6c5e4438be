// Dialog template 2000, the main dialog. Positions and sizes are dialog
// units; the controls stand in tab order. The texts are the German ones; the
// dialog sets the texts of its language at set-up, except the start button's
// and the arrow's.

#include <iterator>

#include "engine/dialog_controls.h"
#include "resources/resource_ids.h"
#include "ui/owl/resource.h"

namespace res {

namespace {

using owl::ControlKind;
using owl::kCentered;
using owl::kGroup;
using owl::kNoId;
using owl::kTabStop;
using owl::kTextLeft;

constexpr unsigned kRadio = kTabStop | kGroup | kTextLeft;

// A row gives id, kind, text, x, y, width, height and style flags. The separator at y 40 starts at
// -2 and is 321 wide, so it ends at 319 and crosses both edges of the 311 wide dialog. The radio
// buttons share the right edge 131: 71 + 60 for the short ones, 9 + 122 for the long one, which
// therefore has to keep its sum when moved.
constexpr owl::ControlTemplate kMainDialogControls[] = {
    {kNotice, ControlKind::kStatic, "", 57, 1, 181, 35, kCentered},
    {kLicenseButton, ControlKind::kPushButton, "Lizenz", 258, 5, 44, 14, kTabStop},
    {kNoId, ControlKind::kEtchedFrame, "", -2, 40, 321, 1, 0},
    {kSenderLabel, ControlKind::kStatic, "Absender:", 9, 46, 60, 8, 0},
    {kRecipientLabel, ControlKind::kStatic, "Empfänger:", 168, 46, 60, 8, 0},
    {kNoId, ControlKind::kStatic, "=>>", 140, 56, 27, 14, kCentered},
    {kCompareGroup, ControlKind::kGroupBox, "Vergleiche", 6, 70, 138, 60, 0},
    {kDateTimeRadio, ControlKind::kRadioButton, "DatumZeit", 71, 79, 60, 12, kRadio},
    {kFileSizeRadio, ControlKind::kRadioButton, "Dateigrösse", 71, 90, 60, 12, kRadio},
    {kNoId, ControlKind::kEtchedFrame, "", 6, 102, 137, 1, 0},
    {kCopyAllRadio, ControlKind::kRadioButton, "Kopiere alle", 71, 105, 60, 12, kRadio},
    {kDeleteAndCopyAllRadio, ControlKind::kRadioButton, "Lösche Empfänger/Kopiere alle", 9, 116,
     122, 12, kRadio},
    {kSubdirectoriesBox, ControlKind::kCheckBox, "UnterVerzeichnisse ?", 150, 78, 86, 12, kTabStop},
    {kQuietBox, ControlKind::kCheckBox, "Kopieren/Erzeugen ohne Meldungen ?", 150, 90, 153, 12,
     kTabStop},
    {kStartButton, ControlKind::kPushButton, "OK", 6, 152, 76, 16, kTabStop},
    {kHelpButton, ControlKind::kPushButton, "Hilfe", 87, 152, 134, 16, kTabStop},
    {kCancelButton, ControlKind::kPushButton, "Abbruch", 227, 152, 75, 16, kTabStop},
};

// The template points at the array and takes the count from it, so a row added above needs no
// second change here.
constexpr owl::DialogTemplate kMainDialogTemplate = {
    .id = kMainDialog,
    .caption = "Verzeichnisse abgleichen",
    .font_face = "MS Sans Serif",
    .font_points = 8,
    .width = 311,
    .height = 173,
    .controls = kMainDialogControls,
    .control_count = std::size(kMainDialogControls),
};

}  // namespace

}  // namespace res

namespace owl {

// Gives a pointer to constant data that lives as long as the program, so the caller has nothing to
// free; an id other than the main dialog's gives nullptr.
const DialogTemplate* FindDialogTemplate(int id) {
  if (id == res::kMainDialog) return &res::kMainDialogTemplate;
  return nullptr;
}

}  // namespace owl
