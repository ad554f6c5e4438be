// The main dialog's control ids that the engine reads through the operator
// services; the window's template and the console operator use the same ids.
#pragma once

/// Control ids of the main dialog that the engine reads through the services.
enum ControlId : int {
  kSenderList = 101,
  kRecipientList = 102,
  kSubdirectoriesBox = 103,
  kQuietBox = 104,
  kDateTimeRadio = 111,
  kFileSizeRadio = 112,
  kCopyAllRadio = 115,
  kDeleteAndCopyAllRadio = 116,
};
