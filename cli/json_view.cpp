// The objects of --json, built and written with nlohmann's library.
#include "cli/json_view.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "engine/catalog_record.h"
#include "engine/left_out.h"
#include "engine/run_line.h"
#include "platform/time.h"

namespace {

using Json = nlohmann::ordered_json;

// Each top-level object starts here. The ordered type keeps insertion order, so "version" and
// "type" come first on the line.
Json Object(const char* type) {
  Json object;
  object["version"] = kJsonSchemaVersion;
  object["type"] = type;
  return object;
}

// Names on disk are bytes: a text that is no UTF-8 is written with its bad
// bytes replaced rather than thrown at.
std::string Dump(const Json& object) {
  // Indent -1 puts the object on one line, and line ends inside strings are escaped, so one object
  // stays one line. The `false` leaves non-ASCII characters as UTF-8.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Lets the library judge: dump's default handler throws type_error on bad UTF-8, so this test
// agrees with what Dump would have to replace.
bool IsUtf8(std::string_view text) {
  try {
    (void)Json(std::string(text)).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

// A path that is not UTF-8 loses bytes in `key`, so the exact ones follow in hex. "caf" plus byte
// E9 gives "path_bytes" of "636166e9".
void AddPath(Json& object, std::string_view path, const std::string& key = "path") {
  object[key] = std::string(path);
  if (IsUtf8(path)) return;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string bytes;
  // Has to be unsigned: a negative char would shift to a negative index into `kHex`.
  for (unsigned char c : path) {
    bytes += kHex[c >> 4];
    bytes += kHex[c & 0xf];
  }
  object[key + "_bytes"] = bytes;
}

// "+01:00": the offset the catalogs wrote their local times with, which
// is the one in force when the run began.
std::string ZoneTextOf(std::int64_t offset) {
  // The sign is taken before the offset is made positive, as division and remainder would
  // otherwise carry it into both fields. For -12600: '-', 12600 / 3600 = 3, 210 % 60 = 30, so
  // "-03:30".
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d:%02d", sign, static_cast<int>(offset / 3600),
                static_cast<int>(offset / 60 % 60));
  return text;
}

const std::string& ZoneText() {
  // Worked out at the first call and kept for the life of the process, so all times in the output
  // carry one offset even if the clocks change meanwhile.
  static const std::string zone = ZoneTextOf(platform::CurrentUtcOffset());
  return zone;
}

// The catalog's "DD.MM.YYYY" and "HH:MM:SS" as ISO 8601 with the zone;
// empty when the fields are not of that form.
std::string IsoTime(const FileFields& side) {
  std::string_view date = side.date;
  std::string_view time = side.time;
  // The length checks keep the substr calls below in range. Digits are not checked. "12.03.1998"
  // and "10:00:00" become "1998-03-12T10:00:00" plus the zone.
  if (date.size() != 10 || date[2] != '.' || date[5] != '.' || time.size() != 8) return {};
  std::string iso;
  iso += date.substr(6, 4);
  iso += '-';
  iso += date.substr(3, 2);
  iso += '-';
  iso += date.substr(0, 2);
  iso += 'T';
  iso += time;
  return iso + ZoneText();
}

// A side without a file has both size and date empty; either one is enough to count as present.
bool HasFile(const FileFields& side) { return !side.size.empty() || !side.date.empty(); }

void AddSide(Json& object, const FileFields& side) {
  object["size"] = LeadingNumber(side.size);
  // A date of another form leaves "mtime" out, while "size" is written regardless.
  if (std::string iso = IsoTime(side); !iso.empty()) object["mtime"] = iso;
}

// These words are part of the output that readers of --json match on, so changing one changes the
// format.
const char* OperationWord(FailedOperation operation) {
  switch (operation) {
    case FailedOperation::kCopy:
      return "copy";
    case FailedOperation::kCopyDirectory:
      return "copy_directory";
    case FailedOperation::kList:
      return "list";
    case FailedOperation::kWrite:
      return "write";
    case FailedOperation::kRead:
      return "read";
    case FailedOperation::kOpen:
      return "open";
    case FailedOperation::kEmpty:
      return "empty";
    case FailedOperation::kRun:
      return "run";
  }
  return "?";
}

}  // namespace

std::string JsonEventLine(const RunEvent& event) {
  // An empty string means there is no line to write for this event.
  if (!IsListed(event)) return {};
  switch (event.action) {
    case RunAction::kLeaveOut: {
      Json object = Object("left_out");
      AddPath(object, event.path);
      // In English, as the plain lines give the kind.
      object["reason"] = EnglishLeftOutReason(event.reason);
      return Dump(object);
    }
    case RunAction::kFail: {
      Json object = Object("failure");
      object["operation"] = OperationWord(event.operation);
      AddPath(object, event.path);
      object["reason"] = std::string(event.reason);
      return Dump(object);
    }
    // These actions share the "file" object built below the switch.
    case RunAction::kCreate:
    case RunAction::kOverwrite:
    case RunAction::kKeep:
    case RunAction::kDecline:
    case RunAction::kDelete:
    case RunAction::kVersion:
    case RunAction::kMove:
    case RunAction::kRecipientCopy:
      break;
  }
  Json object = Object("file");
  object["action"] = std::string(ActionWord(event.action));
  AddPath(object, event.path);
  // A move's or a copy from the recipient's old path.
  if (!event.from.empty()) AddPath(object, event.from, "from");
  // The file acted on: the sender's, or the recipient's where only it has one.
  bool sender = HasFile(event.sender);
  // With a file on both sides the top level describes the sender's, and the recipient's goes into
  // its own object below. With none on either side, size and time are absent.
  if (sender || HasFile(event.recipient)) AddSide(object, sender ? event.sender : event.recipient);
  if (!event.reason.empty()) object["reason"] = std::string(event.reason);
  if (sender && HasFile(event.recipient)) {
    // A nested object, so it is made without Object() and carries no version or type.
    Json recipient = Json::object();
    AddSide(recipient, event.recipient);
    object["recipient"] = recipient;
  }
  return Dump(object);
}

// When `question` is true, ConsoleOperator follows this line with one from JsonAnswerLine, also
// when the input ends and the answer is a cancel.
std::string JsonMessageLine(std::string_view caption, std::string_view text, bool question) {
  Json object = Object("message");
  object["caption"] = std::string(caption);
  object["text"] = std::string(text);
  object["question"] = question;
  return Dump(object);
}

std::string JsonAnswerLine(bool ok) {
  Json object = Object("answer");
  object["answer"] = ok ? "ok" : "cancel";
  return Dump(object);
}

std::string JsonNoticeLine(std::string_view text) {
  Json object = Object("notice");
  object["text"] = std::string(text);
  return Dump(object);
}

std::string JsonSummaryLine(const JsonSummary& summary) {
  const RunTally& tally = summary.tally;
  Json object = Object("summary");
  object["dry_run"] = summary.execution == Execution::kDryRun;
  // Every count is written, zeros included, so a reader can rely on the keys being there.
  Json counts = Json::object();
  counts["created"] = tally.count(RunAction::kCreate);
  counts["overwritten"] = tally.count(RunAction::kOverwrite);
  counts["kept"] = tally.count(RunAction::kKeep);
  counts["declined"] = tally.count(RunAction::kDecline);
  counts["failed"] = tally.count(RunAction::kFail);
  counts["deleted"] = tally.count(RunAction::kDelete);
  counts["left_out"] = tally.count(RunAction::kLeaveOut);
  counts["kept_as_versions"] = tally.count(RunAction::kVersion);
  counts["moved"] = tally.count(RunAction::kMove);
  counts["copied_from_recipient"] = tally.count(RunAction::kRecipientCopy);
  object["counts"] = counts;
  object["bytes"] = tally.bytes_copied();
  // Rounds to milliseconds: 1.23456 becomes 1234.56, then 1235, then 1.235.
  object["seconds"] = std::round(summary.seconds * 1000) / 1000;
  object["outcome"] = std::string(summary.outcome);
  object["exit_status"] = summary.exit_status;
  return Dump(object);
}
