// The one line a file of the preview, --verbose and the run log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/run_report.h"

// One line a file, as the preview, --verbose and the run log print it:
//
//   ACTION[ (REASON)] TAB PATH [TAB SENDER TAB RECIPIENT]
//
// ACTION is one of the words below, in English in every language, so that a
// script can read the lines as it reads rsync's. Each side is "DATE TIME
// SIZE" as the catalog holds them (the size without leading zeros), or "-"
// where that side has no file; the sides are left out when they are equal.
//
// A move and a copy from the recipient show PATH as "FROM → TO", the
// recipient's old path first:
//
//   move TAB FROM → TO ...          copy (from the recipient) TAB FROM → TO ...
//
// PATH and REASON are escaped as engine/escaped_text.h says, so that no name
// can make a line of its own or a field of its own.

/// The word of a copy program's progress record (tools/result_records.h),
/// which is no run line.
inline constexpr std::string_view kStagedRecord = "staged";

/// Between the two paths of a move.
inline constexpr std::string_view kMoveArrow = " → ";

/// "create", "overwrite", "keep", "decline", "delete", "fail", "leave-out",
/// "version", "move" or "copy".
std::string_view ActionWord(RunAction action);

/// False for what is counted but not listed: an unchanged pair.
bool IsListed(const RunEvent& event);

/// The line of `event`, without a line end.
std::string FormatRunLine(const RunEvent& event);

/// A line read back: the action, and the reason and the path unescaped.
struct ParsedRunLine {
  RunAction action = RunAction::kCreate;
  std::string reason;
  std::string path;
  std::string sides;  ///< what follows the path, as written; empty when the sides are equal
};

/// Reads a line that FormatRunLine wrote; false for any other line.
bool ParseRunLine(std::string_view line, ParsedRunLine* parsed);

/// What a copy program's record of a file says of its source after the
/// path, in place of the sides: "SECONDS SIZE", the last-write time in
/// seconds since 1970-01-01 00:00:00 UTC and the size in bytes, as the
/// program copied it. The program that started it reports from these
/// without looking at the file again.
struct RecordedSource {
  std::int64_t last_write_utc = 0;
  std::uint64_t size = 0;
};

std::string FormatRecordedSource(const RecordedSource& source);
/// False for anything FormatRecordedSource did not write (no sides at all too).
bool ParseRecordedSource(std::string_view sides, RecordedSource* source);
