// The content check: reads both files of every pair the catalogs call equal
// and compares their bytes, on a pool of worker threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

/// A pair that a comparison leaves alone, by its relative path.
struct EqualPair {
  std::string relative;
  std::uint64_t sender_size = 0;  ///< the size texts, read as numbers
  std::uint64_t recipient_size = 0;
};

/// The pairs of two complete catalogs with equal relative paths whose date
/// and time texts do not differ (as the comparison tells it on a file system
/// of `resolution`), in sender catalog order. False when a catalog cannot
/// be read; `pairs` is then empty.
bool FindEqualPairs(const std::string& sender_catalog, std::string_view sender_root,
                    const std::string& recipient_catalog, std::string_view recipient_root,
                    platform::TimeResolution resolution, std::vector<EqualPair>* pairs);

/// What the check found; paths relative to the roots.
struct ContentCheckResult {
  std::vector<std::string> differing;  ///< in the order of the pairs
  /// A file of a pair that could not be read: the path, then the system's words.
  std::vector<std::pair<std::string, std::string>> unreadable;
  std::uint64_t bytes_read = 0;  ///< of both sides together
  bool stopped = false;          ///< `stop` said yes before every pair was read
};

/// Told on the calling thread, a few times a second and once at the end, how
/// many bytes of both sides are read and how many there are in all.
using BytesReadSink = std::function<void(std::uint64_t read, std::uint64_t total)>;

/// As many as WorkersFor(Work::kComparing) gives (platform/worker_pool.h).
inline constexpr unsigned kWorkersForThisMachine = 0;

/// Compares the two files of each pair, below `sender_root` and
/// `recipient_root`, on `workers` threads; `stop`, asked between pairs, ends
/// the check early.
ContentCheckResult CheckContents(const std::string& sender_root, const std::string& recipient_root,
                                 const std::vector<EqualPair>& pairs, unsigned workers,
                                 const BytesReadSink& progress,
                                 const std::function<bool()>& stop = nullptr);
