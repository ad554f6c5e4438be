#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/operator_services.h"

// A catalog lists every file of one tree, one record a file, in the order the
// scan meets them, with nothing before, between or after the records:
//
//   bytes    width  content
//   0-9      10     last-write date, local time, DD.MM.YYYY
//   10       1      tab
//   11-18    8      last-write time, HH:MM:SS, 24-hour clock
//   19       1      tab
//   20-29    10     size in bytes, ten digits with leading zeros
//   30       1      tab
//   31-290   260    full path, then '#' up to 260 characters
//   291-292  2      CR LF
//
// Readers go by position. A path's own trailing '#' cannot be told from the
// fill and is lost on reading.

inline constexpr std::size_t kCatalogRecordSize = 293;
inline constexpr std::size_t kDateOffset = 0;
inline constexpr std::size_t kDateLength = 10;
inline constexpr std::size_t kTimeOffset = 11;
inline constexpr std::size_t kTimeLength = 8;
inline constexpr std::size_t kSizeOffset = 20;
inline constexpr std::size_t kSizeLength = 10;
inline constexpr std::size_t kPathOffset = 31;
inline constexpr std::size_t kPathFieldLength = 260;
inline constexpr char kPathFill = '#';

/// The parts of a record as a reader takes them; views into the record.
struct CatalogRecordView {
  std::string_view date;
  std::string_view time;
  std::string_view size;
  std::string_view path;  ///< the path field less the run of fill at its end
};

/// Takes the parts of `length` bytes read from a catalog. A short read gives
/// what it holds; no read at all gives an empty path.
inline CatalogRecordView ParseCatalogRecord(const char* record, std::size_t length) {
  auto part = [&](std::size_t offset, std::size_t width) -> std::string_view {
    if (length <= offset) return {};
    std::size_t n = length - offset < width ? length - offset : width;
    return {record + offset, n};
  };
  CatalogRecordView view{part(kDateOffset, kDateLength), part(kTimeOffset, kTimeLength),
                         part(kSizeOffset, kSizeLength), part(kPathOffset, kPathFieldLength)};
  std::size_t end = view.path.find_last_not_of(kPathFill);
  view.path = end == std::string_view::npos ? std::string_view() : view.path.substr(0, end + 1);
  return view;
}

/// Directories below the start directory that the scan could not list: the
/// subtree of each is missing from the catalog, and the rest is complete.
struct CatalogGaps {
  std::vector<std::string> directories;  ///< full directory texts, in scan order
};

/// Writes the catalog of the tree that `entry_pattern` names (a directory, a
/// separator, a file-name pattern) into `catalog_file`; returns the number of
/// records written, 0 when the catalog could not be written. A start
/// directory that cannot be listed shows the listing message and closes the
/// dialog; a directory below it that cannot be listed is reported as a failure
/// (RunAction::kFail), left out with all it holds, and named in `gaps`.
unsigned BuildCatalog(OperatorServices& ops, const char* catalog_file, const char* entry_pattern,
                      CatalogGaps* gaps = nullptr);

/// 1 when `name` matches `pattern` ('*' and '?', no backtracking), else 0.
int MatchWildcard(const char* pattern, const char* name);
