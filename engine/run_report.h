#pragma once

#include <string_view>

// What a run did, or would do, with one entry, told to the front end as it
// happens: the console prints it, the run log keeps it, the window logs it.
// Nothing here changes a decision; the texts of the run stay the run's.

enum class RunAction {
  kCreate,     ///< copied where the recipient had no file
  kOverwrite,  ///< copied over the recipient's file
  kKeep,       ///< the recipient's file stays as it is; `reason` says why
  kDecline,    ///< the operator answered Cancel to the file's question
  kDelete,     ///< removed from the recipient (delete and copy all)
  kFail,       ///< could not be done; `reason` in the system's words
  kLeaveOut,   ///< never taken into the run; `reason` names the kind of entry
  kVersion,    ///< the recipient's file moved into the versions folder; `reason` the run's folder
  kMove,       ///< a recipient-only file of the same content renamed to the sender's path
  kRecipientCopy,  ///< made from a recipient-only file of the same content, not from the sender
};

/// One side's catalog fields; all empty when that side has no file.
struct FileFields {
  std::string_view date;
  std::string_view time;
  std::string_view size;
};

/// What could not be done, for a kFail event.
enum class FailedOperation {
  kCopy,           ///< a file of the sender over or beside the recipient's
  kCopyDirectory,  ///< a directory of the sender, by a copy program: no file of it counted
  kList,           ///< a directory of a scan
  kWrite,          ///< a catalog
  kRead,           ///< a catalog, read back for the comparison
  kOpen,           ///< the setup file
  kEmpty,          ///< the recipient, by the deletion program
  kRun,            ///< a helper program
};

/// The reason of a kKeep for a pair whose date and time agree: counted as
/// kept, but listed nowhere, since nothing was decided (a run that changes
/// ten files of a million would otherwise list a million lines).
inline constexpr std::string_view kUnchangedReason = "equal";

struct RunEvent {
  RunAction action;
  /// Relative to the entry's directory where there is one, else a full path.
  std::string_view path;
  std::string_view reason;
  FileFields sender;
  FileFields recipient;
  FailedOperation operation = FailedOperation::kCopy;  ///< for kFail
  /// For kMove and kRecipientCopy: the recipient's file it was made from.
  std::string_view from{};
};

/// Whether a run changes anything: a dry run takes every decision a run
/// would take and reports it, but copies, deletes and starts nothing.
enum class Execution { kReal, kDryRun };
