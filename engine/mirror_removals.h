#pragma once

// The second half of a mirror run: the recipient files the sender does not
// have, the one question before they go, and their removal (into the kept
// versions where those are on) through held directories.

#include <cstddef>
#include <string>
#include <vector>

#include "engine/kept_versions.h"
#include "engine/loaded_catalog.h"
#include "engine/operator_services.h"

/// The reason of a kDelete whose file went into the versions folder.
inline constexpr std::string_view kKeptAsVersionReason = "kept as a version";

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

/// Removes each file of `relatives` below `recipient_root`, moved into
/// `versions` when those are on, then each directory the removals left
/// empty that the sender does not have. Every file is reported (kDelete, or
/// kFail with the system's words); a dry run reports and removes nothing.
/// StopRequested is asked before each file.
RemovalResult RemoveRecipientOnly(OperatorServices& ops, const std::string& recipient_root,
                                  const std::string& sender_root,
                                  const std::vector<std::string>& relatives, KeptVersions* versions,
                                  Execution execution);
