// Whether a file of a tree that changes what a run copies, keeps or removes
// (a pattern file, the versions folder and its settings) is obeyed: the one
// rule for all of them, so that nobody else's file decides a run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/operator_services.h"
#include "platform/held_directory.h"

/// A pattern file holds at most this much; a larger one refuses the run.
inline constexpr std::uint64_t kPatternFileLimit = 1u << 20;
/// The versions folder's setting file holds at most this much.
inline constexpr std::uint64_t kSettingsFileLimit = 64u << 10;

enum class TreeFileKind { kFile, kFolder };

enum class Trust {
  kAbsent,    ///< nothing at the name: the run goes on as without it
  kObeyed,    ///< the user's own or the tree owner's, and usable
  kForeign,   ///< somebody else's: ignored as if absent, never written or removed
  kUnusable,  ///< the user's own but no such file: the run is refused
};

/// What a look at one of a tree's own files found.
struct TrustedFile {
  Trust trust = Trust::kAbsent;
  std::string shown;               ///< its path, for the lines that name it
  std::string owner;               ///< for kForeign: the name of its owner
  std::string reason;              ///< for kUnusable: why, in the run's language
  std::string text;                ///< for an obeyed file: what it holds
  platform::HeldDirectory folder;  ///< for an obeyed folder: held
};

/// Looks at `name` of `parent` in a tree whose root belongs to `root_owner`.
/// It is obeyed when it is a regular file (a directory for kFolder) reached
/// without following a link, owned by the user who runs or by `root_owner`,
/// not writable by group or others, and, for a file, no larger than `limit`.
TrustedFile LookAtTreeFile(const platform::HeldDirectory& parent, std::string_view name,
                           TreeFileKind kind, std::uint32_t root_owner, std::uint64_t limit = 0);

/// The same for `name` at the root of the tree at `root`; a root that cannot
/// be held holds nothing.
TrustedFile LookAtRootFile(const std::string& root, std::string_view name, TreeFileKind kind,
                           std::uint64_t limit = 0);

/// The owner of the directory `directory` holds; the user who runs when it
/// cannot be told.
std::uint32_t OwnerOf(const platform::HeldDirectory& directory);

/// Names an ignored file and its owner, as the run's left-out entries are named.
void ReportIgnored(OperatorServices& ops, const TrustedFile& file);
