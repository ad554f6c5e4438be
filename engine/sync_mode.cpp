// The mode words, in one table read both ways.
#include "engine/sync_mode.h"

namespace {

// Translates between modes and their words by a linear search of one table, so a word that is
// written also reads back as the same mode.
struct ModeName {
  SyncMode mode;
  std::string_view word;
};

constexpr ModeName kModeNames[] = {
    {SyncMode::kDateTime, "datetime"},
    {SyncMode::kFileSize, "filesize"},
    {SyncMode::kCopyAll, "copyall"},
    {SyncMode::kDeleteAndCopyAll, "delete-copyall"},
};

}  // namespace

std::string_view ModeWord(SyncMode mode) {
  for (const ModeName& name : kModeNames) {
    if (name.mode == mode) return name.word;
  }
  return "?";
}

bool ParseModeWord(std::string_view word, SyncMode* mode) {
  for (const ModeName& name : kModeNames) {
    // The match is exact, so "CopyAll" is not accepted.
    if (name.word != word) continue;
    *mode = name.mode;
    return true;
  }
  // `*mode` keeps its old value here.
  return false;
}
