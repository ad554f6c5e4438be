// Comparing the two catalogs of a run and bringing the recipient tree up to
// date from the sender tree, and the rules of what counts as differing.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/catalog.h"
#include "engine/copy_queue.h"
#include "engine/operator_services.h"
#include "engine/setup_table.h"
#include "platform/copy_hooks.h"
#include "platform/file_system.h"

/// What the scans of a run noted beside their catalogs; either may be absent.
struct ScanNotes {
  const CatalogGaps* sender = nullptr;
  const CatalogGaps* recipient = nullptr;
  /// The recipient's directories listed without a staged copy in them.
  const LeftoverFreeDirectories* recipient_leftover_free = nullptr;
};

/// What a pass does beyond the catalogs' rules, when a run asks for it.
struct PassExtras {
  /// Pairs (by relative path) whose dates agree but whose bytes differ: each
  /// is copied over the recipient's file, without a question (--checksum).
  const std::unordered_set<std::string>* content_differs = nullptr;
  /// Asked before a copy replaces a recipient file (kept versions).
  platform::ReplaceKeeper* keeper = nullptr;
  /// Carries the copies to or from a tree on another machine.
  CopyCarrier* carrier = nullptr;
  /// Every sender file is copied, as in the copy-all mode (a copy-all
  /// offer accepted for a remote recipient).
  bool copy_everything = false;
};

/// Brings the recipient tree up to date from the sender tree, walking the
/// sender catalog; both catalogs complete and closed. Once the operator asks
/// to stop, no further record is handled and what is staged lands. Every
/// decision is reported as it is taken; a dry run asks nothing (each
/// question takes the answer its tip suggests) and copies nothing. The
/// subtrees of the directories the recipient's scan could not list are left
/// alone: no sender file below one of them is created or copied, since what
/// the recipient holds there is not known. A path whose end the record lost
/// is taken as the scan noted it. `copy_hooks` are the tests' way into the
/// copies.
CompareResult CompareCatalogs(
    const SetupTable& table, OperatorServices& ops, const char* sender_catalog, int sender_index,
    const char* recipient_catalog, int recipient_index, Execution execution = Execution::kReal,
    const ScanNotes& notes = {},
    const platform::FileSystemQuery& file_systems = platform::SystemFileSystems(),
    platform::CopyHooks& copy_hooks = platform::NoCopyHooks(), const PassExtras& extras = {});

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
