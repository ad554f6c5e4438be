// The second half of a mirror run: the recipient files the sender does not
// have, the one question before they go, and their removal (into the kept
// versions where those are on) through held directories.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/exclusions.h"
#include "engine/kept_versions.h"
#include "engine/loaded_catalog.h"
#include "engine/operator_services.h"
#include "platform/held_directory.h"

/// The reason of a kDelete whose file went into the versions folder.
inline constexpr std::string_view kKeptAsVersionReason = "kept as a version";

/// The kind of a listed entry, one the listing could not tell looked at.
platform::EntryKind ListedKind(const platform::HeldDirectory& directory,
                               const platform::HeldEntry& entry);

/// Recipient files whose relative paths the sender's catalog lacks, in
/// recipient catalog order.
std::vector<std::string> RecipientOnlyFiles(const LoadedCatalog& sender,
                                            const LoadedCatalog& recipient);

/// The question before the removals: their count, then the first few names.
std::string RemovalQuestion(const std::vector<std::string>& relatives);
/// The refusal of a removal of more than half the recipient's files.
std::string BigRemovalRefusal(std::size_t removals, std::size_t recipient_files);

/// More than half of the recipient's files would go.
bool IsBigRemoval(std::size_t removals, std::size_t recipient_files);

struct RemovalResult {
  unsigned removed = 0;  ///< files gone from the recipient, kept ones included
  unsigned kept = 0;     ///< of them, moved into the versions folder
  unsigned failed = 0;
  std::string first_failed;  ///< the path of the first that could not go
  bool stopped = false;      ///< the operator stopped before the last one
};

/// Which directories the sender holds: looked at in its tree on this
/// machine, or asked of the side that holds it.
class SenderDirectories {
 public:
  virtual ~SenderDirectories() = default;
  virtual bool Holds(std::string_view relative) = 0;
};

/// The sender's tree below `root` on this machine.
class LocalSenderDirectories : public SenderDirectories {
 public:
  explicit LocalSenderDirectories(std::string root) : root_(std::move(root)) {}
  bool Holds(std::string_view relative) override;

 private:
  std::string root_;
};

/// A mirror's removals in a recipient on another machine, carried out by
/// the side that holds it; each file it removes is reported as it goes.
class FarRemovals {
 public:
  virtual ~FarRemovals() = default;
  /// The far recipient keeps what goes in its versions folder.
  virtual bool KeepsVersions() const = 0;
  /// RemoveRecipientOnly on the far tree, without its directories.
  virtual RemovalResult RemoveFiles(const std::vector<std::string>& relatives) = 0;
  /// The directories below the root that hold nothing but directories that
  /// hold nothing, each below one before it.
  virtual std::vector<std::string> FileFreeDirectories() = 0;
  /// Removes each of `directories` (the deepest first) that holds nothing.
  virtual void RemoveDirectories(const std::vector<std::string>& directories) = 0;
};

/// Removes each file of `relatives` below `recipient_root`, moved into
/// `versions` when those are on, then each directory the removals left
/// empty that the sender does not have. Every file is reported (kDelete, or
/// kFail with the system's words); a dry run reports and removes nothing.
/// StopRequested is asked before each file. `sender` tells the directories
/// the sender has; nullptr: those below `sender_root` here.
RemovalResult RemoveRecipientOnly(OperatorServices& ops, const std::string& recipient_root,
                                  const std::string& sender_root,
                                  const std::vector<std::string>& relatives, KeptVersions* versions,
                                  Execution execution, SenderDirectories* sender = nullptr);

/// What the second half of a mirror run came to.
struct MirrorOutcome {
  unsigned candidates = 0;  ///< recipient files the sender's catalog lacks
  bool refused = false;     ///< more than half would have gone: nothing was removed
  bool cancelled = false;   ///< the operator said Cancel to the question
  RemovalResult removals;
};

/// The mirror's removals, once the copies have landed: the recipient files
/// the sender's catalog lacks (none below a sender directory the scan could
/// not list, whose files are not known) are named in one question and then
/// removed. More than half of the recipient's files are refused without a
/// question unless `big_removals`. A dry run asks nothing and reports each
/// removal. False in `loaded` when a catalog cannot be read: nothing goes.
/// Then every directory of the recipient that holds nothing and that the
/// sender lacks goes too, unreported as the deletion program's, but one that
/// `exclusions` leave out, one whose name begins with a dot, and any below
/// them or below a sender directory the scan could not list. The files of
/// `moved_away` (renamed to a sender path by the pass) are no longer the
/// recipient's alone. With `far` the recipient is on another machine and
/// its side removes; `sender` as for RemoveRecipientOnly.
MirrorOutcome MirrorRemovals(OperatorServices& ops, const std::string& sender_catalog,
                             const std::string& sender_root, const std::string& recipient_catalog,
                             const std::string& recipient_root,
                             const std::vector<std::string>& unlisted_sender_directories,
                             KeptVersions* versions, bool big_removals, Execution execution,
                             bool* loaded, const Exclusions* exclusions = nullptr,
                             const std::unordered_set<std::string>* moved_away = nullptr,
                             SenderDirectories* sender = nullptr, FarRemovals* far = nullptr);

/// Delete and copy all into a recipient that keeps versions: moves all it
/// holds but its versions folder and what `exclusions` leave out into this
/// run's folder, before the deletion program runs. Each file is reported as
/// a kDelete kept as a version; a dry run reports and moves nothing.
RemovalResult KeepRecipientContents(OperatorServices& ops, const std::string& recipient_root,
                                    const Exclusions& exclusions, KeptVersions& versions,
                                    Execution execution);
