// The ids of the program's resources and of the dialog's own controls.
#pragma once

// Ids of the program's resources and of the main dialog's controls that the
// engine does not know (engine/dialog_controls.h names the others).

namespace res {

inline constexpr int kProgramIcon = 2;
inline constexpr int kMainDialog = 2000;

inline constexpr int kOkGlyph = 10;
inline constexpr int kHelpGlyph = 11;
inline constexpr int kCancelGlyph = 12;

inline constexpr int kStartButton = 1;
inline constexpr int kCancelButton = 2;
inline constexpr int kHelpButton = 9;
inline constexpr int kNotice = 105;
inline constexpr int kSenderLabel = 106;
inline constexpr int kRecipientLabel = 107;
inline constexpr int kCompareGroup = 108;
inline constexpr int kProgressGauge = 110;
inline constexpr int kLicenseButton = 113;

}  // namespace res
