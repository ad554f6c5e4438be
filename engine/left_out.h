// Entries a run leaves out: their kinds, texts, lines and tally, and the
// hold that keeps them until it is known whether they are to be named.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/operator_services.h"
#include "platform/listing.h"

// Entries a run never takes in are the rules at work, not failures, but none
// goes without a word: each is told to the front end as a RunAction::kLeaveOut
// event whose reason names its kind.

enum class LeftOutKind {
  kLinkToDirectory,
  kDanglingLink,
  kFifo,
  kSocket,
  kDevice,
  kDotDirectory,    ///< a directory whose name begins with '.', never entered by a scan
  kNoFiles,         ///< a directory with no file below it: a catalog holds files only
  kPathTooLong,     ///< a full path longer than kMaxPathLength
  kNameTooLong,     ///< a name longer than the system takes back
  kUnexamined,      ///< the system would not tell what the entry is
  kExcluded,        ///< a pattern of a pattern file or of the command line; the detail names it
  kForeign,         ///< a pattern file or versions folder of another user; the detail names them
  kVersionsFolder,  ///< the tree's versions folder, never copied nor removed
  kPatternFile,     ///< the recipient's pattern file, never removed
};

inline constexpr std::size_t kLeftOutKindCount = 14;

/// The text that names `kind`, as the reason of its event.
const TextPair& LeftOutText(LeftOutKind kind);

/// The reason of an event: the kind's text, and the system's words in
/// parentheses where there are any.
std::string LeftOutReason(LeftOutKind kind, std::string_view detail = {});

/// The line on standard error that names one left-out entry, the same from
/// every program: "PROGRAM: left out 'PATH': REASON" and a line feed, the
/// path and the reason escaped as a per-file line's (engine/escaped_text.h).
std::string LeftOutLine(std::string_view program, std::string_view path, std::string_view reason);

/// The kind a reason names; false for a reason that names none.
bool LeftOutKindOf(std::string_view reason, LeftOutKind* kind);

/// `reason` with its kind in English, as a script reads it in every
/// language; a reason that names no kind as it is.
std::string EnglishLeftOutReason(std::string_view reason);

/// The kind of an entry that a listing left out; `listed` must not be kNone.
LeftOutKind LeftOutKindOf(platform::LeftOut listed);

/// How a run names the entries its scans leave out, and whether it names
/// them yet: the run owns one, and hands it to each scan.
class LeftOutNames {
 public:
  /// Entries below `root` are named by their path below it, as the per-file
  /// lines name every entry of a run; "" names them by their full path.
  void set_root(std::string root) { root_ = std::move(root); }

  /// Keeps the events reported from now on, until they are released or
  /// dropped: a catalog that turns out not to decide what is copied (the
  /// copy program copies the whole tree and names its own) must not name
  /// entries as left out.
  void Hold() { keeping_ = true; }
  /// Keeps nothing more: later events are reported directly, what was kept
  /// waits for Release or Drop.
  void EndKeeping() { keeping_ = false; }
  /// Reports what was kept, in order, and reports directly from then on.
  void Release(OperatorServices& ops);
  /// Forgets what was kept, and reports directly from then on.
  void Drop();

  /// Tells `ops` that the entry at `path` was left out, or keeps the event.
  void Report(OperatorServices& ops, LeftOutKind kind, std::string_view path,
              std::string_view detail);

 private:
  struct Kept {
    std::string path;
    std::string reason;
  };

  std::string root_;
  std::vector<Kept> kept_;
  bool keeping_ = false;
};

/// Tells `ops` that the entry at `path` was left out, through `names` where
/// a run gave them (else by its full path, at once).
void ReportLeftOut(OperatorServices& ops, LeftOutNames* names, LeftOutKind kind,
                   std::string_view path, std::string_view detail = {});

/// Counts left-out entries by kind.
class LeftOutTally {
 public:
  void Add(LeftOutKind kind) {
    ++counts_[static_cast<std::size_t>(kind)];
    ++total_;
  }
  unsigned count(LeftOutKind kind) const { return counts_[static_cast<std::size_t>(kind)]; }
  unsigned total() const { return total_; }

 private:
  unsigned counts_[kLeftOutKindCount] = {};
  unsigned total_ = 0;
};
