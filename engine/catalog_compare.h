// Comparing the two catalogs of a run and bringing the recipient tree up to
// date from the sender tree, and the rules of what counts as differing.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/catalog.h"
#include "engine/copies.h"
#include "engine/operator_services.h"
#include "engine/setup_table.h"
#include "platform/file_system.h"

/// What a comparison pass could not do. Its counts are read from the run's
/// tally over the pass: copies landed, and files not copied.
struct CompareResult {
  unsigned failed_copies = 0;     ///< sender files left uncopied by a failed copy
  std::string first_failed_path;  ///< the first of them, as a source path
  unsigned copied = 0;            ///< copies that landed
  bool stopped = false;           ///< the operator stopped the pass before its end
  /// A catalog that could not be opened or read, and why: what it holds was
  /// not compared, so the pass is no clean one, whatever else it did.
  std::string unread_catalog;
  std::string unread_reason;
};

/// What the scans of a run noted beside their catalogs; either may be absent.
struct ScanNotes {
  const CatalogGaps* sender = nullptr;
  const CatalogGaps* recipient = nullptr;
};

class FoundMoves;

/// What a pass does beyond the catalogs' rules, when a run asks for it.
struct PassExtras {
  /// Missing files found at another path of the recipient (--moves): each
  /// is asked for as a create and made from the recipient's file, each one
  /// handed on taken.
  FoundMoves* moves = nullptr;
  /// Pairs (by relative path) whose dates agree but whose bytes differ: each
  /// is copied over the recipient's file, without a question (--checksum).
  const std::unordered_set<std::string>* content_differs = nullptr;
  /// A tree of the pass is on another machine: neither is looked at from
  /// here beyond its catalog.
  bool tree_elsewhere = false;
  /// Every sender file is copied, as in the copy-all mode (a copy-all offer
  /// accepted for a recipient on another machine).
  bool copy_everything = false;
  /// With copy_everything after a deletion: the recipient's pattern file
  /// stayed, and the sender's is not copied over it, as the copy program
  /// keeps a file that is there.
  bool pattern_file_stays = false;
};

/// Brings the recipient tree up to date from the sender tree, walking the
/// sender catalog; both catalogs complete and closed. Once the operator asks
/// to stop, no further record is handled and what is under way lands. Every
/// decision is reported as it is taken, every copy handed to `copies`,
/// which reports its outcome; when `copies` asks nothing (a preview), each
/// question takes the answer its tip suggests. The subtrees of the
/// directories the recipient's scan could not list are left alone: no
/// sender file below one of them is created or copied, since what the
/// recipient holds there is not known. A path whose end the record lost is
/// taken as the scan noted it.
CompareResult CompareCatalogs(
    const SetupTable& table, OperatorServices& ops, const char* sender_catalog, int sender_index,
    const char* recipient_catalog, int recipient_index, Copies& copies, const ScanNotes& notes = {},
    const platform::FileSystemQuery& file_systems = platform::SystemFileSystems(),
    const PassExtras& extras = {});

/// The same, its copies made on this machine with the run's copier settings.
CompareResult CompareCatalogs(const SetupTable& table, OperatorServices& ops,
                              const char* sender_catalog, int sender_index,
                              const char* recipient_catalog, int recipient_index);

/// Whether a pair of files counts as differing: their date and time texts
/// differ, and on a file system that keeps times to 2 s (the recipient's,
/// in the DateTime mode) by 2 s or more.
bool TimesDiffer(platform::TimeResolution resolution, std::string_view sender_date,
                 std::string_view sender_time, std::string_view recipient_date,
                 std::string_view recipient_time);

/// True when the sender's file of a differing pair is the one to keep.
bool IsSenderPreferred(SyncMode mode, std::string_view sender_date, std::string_view recipient_date,
                       std::string_view sender_time, std::string_view recipient_time,
                       std::string_view sender_size, std::string_view recipient_size);
