// The --json form of a run: one JSON object a line, for a script to read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/run_report.h"
#include "engine/run_tally.h"

// Every object holds "version" (the schema's, below) and "type":
//   "file"      an action on one file: "action", "path", "size", "mtime",
//               "reason" when there is one, "recipient" {size, mtime} when
//               both sides have the file
//   "left_out"  an entry never taken into the run: "path", "reason"
//   "failure"   what could not be done: "operation", "path", "reason"
//   "summary"   the last line: "counts", "bytes", "seconds", "outcome",
//               "dry_run", "exit_status"
// on standard output; and on standard error
//   "message"   a message box or a question: "caption", "text", "question"
//   "answer"    the answer to a question: "answer" ("ok" or "cancel")
//   "notice"    a line of velmar-cli's own: "text"
// A path that is not valid UTF-8 has its bytes in "path_bytes" as well,
// lower-case hex; the invalid bytes of any text read U+FFFD.

/// Raised only when a field changes its meaning or goes away; new fields
/// may come without it.
inline constexpr int kJsonSchemaVersion = 1;

/// The object of `event`; empty for an event the plain lines do not list
/// either (an unchanged pair).
std::string JsonEventLine(const RunEvent& event);
std::string JsonMessageLine(std::string_view caption, std::string_view text, bool question);
std::string JsonAnswerLine(bool ok);
std::string JsonNoticeLine(std::string_view text);

struct JsonSummary {
  const RunTally& tally;
  Execution execution;
  std::string_view outcome;  ///< the run log's outcome word
  double seconds;
  int exit_status;
};
std::string JsonSummaryLine(const JsonSummary& summary);
