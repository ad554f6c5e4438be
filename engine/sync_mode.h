// The four ways a run brings the recipient up to date, and the one word each
// is written as on the command line and in the run log.
#pragma once

#include <string_view>

enum class SyncMode { kDateTime, kFileSize, kCopyAll, kDeleteAndCopyAll };

/// "datetime", "filesize", "copyall" or "delete-copyall".
std::string_view ModeWord(SyncMode mode);
/// The mode `word` names; false when it names none.
bool ParseModeWord(std::string_view word, SyncMode* mode);
