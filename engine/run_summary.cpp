// The summary and preview lines, in both languages.
#include "engine/run_summary.h"

#include <cstdio>
#include <string>

#include "engine/text_format.h"
#include "engine/texts.h"

namespace {

constexpr TextPair kSummaryStart = {"Zusammenfassung: ", "Summary: "};
constexpr TextPair kPreviewStart = {"Vorschau: ", "Preview: "};
// After the counts: the seconds the run took.
constexpr TextPair kTimeTaken = {" in ", " in "};

struct Part {
  RunAction action;
  TextPair done;     ///< after a run, "%u" the count
  TextPair planned;  ///< in a preview
  // Read by SummaryLine only; PreviewLine has its own test for which counts to name at 0.
  bool always;       ///< named even when the count is 0
};

// The order of the rows is the order of the counts in both lines. An action without a row would be
// tallied but not named, and each text needs exactly one "%u", because FormatText is handed one
// count.
constexpr Part kParts[] = {
    {RunAction::kCreate, {"%u angelegt", "%u created"}, {"%u anzulegen", "%u to create"}, true},
    {RunAction::kOverwrite,
     {"%u überschrieben", "%u overwritten"},
     {"%u zu überschreiben", "%u to overwrite"},
     true},
    {RunAction::kKeep, {"%u behalten", "%u kept"}, {"%u zu behalten", "%u to keep"}, true},
    {RunAction::kDecline, {"%u abgelehnt", "%u declined"}, {"%u abgelehnt", "%u declined"}, true},
    {RunAction::kFail,
     {"%u fehlgeschlagen", "%u failed"},
     {"%u nicht kopierbar", "%u cannot be copied"},
     true},
    {RunAction::kDelete, {"%u gelöscht", "%u deleted"}, {"%u zu löschen", "%u to delete"}, false},
    {RunAction::kLeaveOut,
     {"%u ausgelassen", "%u left out"},
     {"%u ausgelassen", "%u left out"},
     false},
    {RunAction::kVersion,
     {"%u als Version aufgehoben", "%u kept as versions"},
     {"%u als Version aufzuheben", "%u to keep as versions"},
     false},
    {RunAction::kMove, {"%u verschoben", "%u moved"}, {"%u zu verschieben", "%u to move"}, false},
    {RunAction::kRecipientCopy,
     {"%u vom Empfänger kopiert", "%u copied from the recipient"},
     {"%u vom Empfänger zu kopieren", "%u to copy from the recipient"},
     false},
};

}  // namespace

// With 3 created, 2 overwritten, 5 kept and 2 deleted, it gives "Summary: 3 created, 2
// overwritten, 5 kept, 0 declined, 0 failed, 2 deleted in 1.2 s." RunLog::SummaryLine relies on
// the final full stop to add the bytes behind the time.
std::string SummaryLine(const RunTally& tally, double seconds) {
  std::string line = kSummaryStart.Get();
  bool first = true;
  for (const Part& part : kParts) {
    if (!part.always && tally.count(part.action) == 0) continue;
    // The comma depends on what has been written so far, not on the row's place, since rows may be
    // skipped.
    if (!first) line += ", ";
    first = false;
    line += FormatText(part.done.Get(), tally.count(part.action));
  }
  char time[32];
  std::snprintf(time, sizeof time, "%.1f", seconds);
  // German writes the decimal point as a comma: "1.2" becomes "1,2".
  if (!UseEnglish) {
    for (char& c : time) c = c == '.' ? ',' : c;
  }
  return line + kTimeTaken.Get() + time + " s.";
}

std::string PreviewLine(const RunTally& tally) {
  std::string line = kPreviewStart.Get();
  bool first = true;
  for (const Part& part : kParts) {
    // Only these three are named at 0. Declined and failed entries, which the summary always
    // shows, appear in a preview only when there are some.
    bool named = part.action == RunAction::kCreate || part.action == RunAction::kOverwrite ||
                 part.action == RunAction::kKeep;
    if (!named && tally.count(part.action) == 0) continue;
    if (!first) line += ", ";
    first = false;
    line += FormatText(part.planned.Get(), tally.count(part.action));
  }
  return line + ".";
}
