// Writing a tree's catalog: the scan of its directories, one record a file,
// and the file-name pattern match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/catalog_listing.h"
#include "engine/catalog_record.h"
#include "engine/exclusions.h"
#include "engine/left_out.h"
#include "engine/leftover_free.h"
#include "engine/operator_services.h"

/// A record whose path ends in the fill character: a reader of the record
/// takes the path without that end, so the scan keeps the path as it is.
struct FillEndedPath {
  std::uint64_t record;  ///< the record's number in its catalog, from 0
  std::string path;      ///< the full path as the record was written
};

/// What a catalog does not hold as it is. Directories below the start
/// directory that the scan could not list: the subtree of each is missing
/// from the catalog, and the rest is complete. And the paths whose end a
/// reader would lose.
struct CatalogGaps {
  std::vector<std::string> directories;   ///< full directory texts, in scan order
  std::vector<FillEndedPath> fill_ended;  ///< in record order
  /// Files, by their paths below the start directory, that may be copies
  /// landed within seconds of their source's last write
  /// (MayHaveLandedInItsSecond): the comparison looks at them again.
  std::unordered_set<std::string> same_second;
};

/// Writes the catalog of the tree that `entry_pattern` names (a directory, a
/// separator, a file-name pattern) into `catalog_file`; returns the number of
/// records written, 0 when the catalog could not be written. A start
/// directory that cannot be listed shows the listing message and closes the
/// dialog; a directory below it that cannot be listed is reported as a failure
/// (RunAction::kFail), left out with all it holds, and named in `gaps`.
/// An entry `exclusions` leave out is not recorded, nor what it holds, and
/// is named once as left out with the file and line of its rule; a versions
/// folder at the start directory is passed over without a word. The listings
/// come from `listed` where it lists the same start directory (a listing
/// started ahead, beside other work), else from a listing of its own; either
/// way the records, events and prompts are those of a serial scan. Each
/// directory listed with no entry of the staged name's pattern in it is
/// noted in `leftover_free`, when given. What the scan leaves out is told
/// through `left_out`, the run's, when given.
unsigned BuildCatalog(OperatorServices& ops, const char* catalog_file, const char* entry_pattern,
                      CatalogGaps* gaps = nullptr, const Exclusions* exclusions = nullptr,
                      TreeListing* listed = nullptr,
                      LeftoverFreeDirectories* leftover_free = nullptr,
                      LeftOutNames* left_out = nullptr);

/// BuildCatalog's scan with all it reports and shows, and its count, but
/// `catalog_file` is left empty: for a run that needs the number of files
/// and none of their records.
unsigned CountCatalog(OperatorServices& ops, const char* catalog_file, const char* entry_pattern,
                      CatalogGaps* gaps = nullptr, const Exclusions* exclusions = nullptr,
                      LeftOutNames* left_out = nullptr);

/// BuildCatalog of the whole tree, its subdirectories scanned whatever the
/// option says: what delete-and-copy-all copies, but what `exclusions`
/// leave out, as its copy program does.
unsigned BuildWholeCatalog(OperatorServices& ops, const char* catalog_file,
                           const char* entry_pattern, CatalogGaps* gaps,
                           const Exclusions* exclusions, LeftOutNames* left_out);

/// The directory a scan of `entry_pattern` starts in: what precedes its last
/// separator.
std::string CatalogStartDirectory(std::string_view entry_pattern);

/// 1 when `name` matches `pattern` ('*' and '?', no backtracking), else 0.
int MatchWildcard(const char* pattern, const char* name);
