// The content check: reads both files of every pair the catalogs call equal
// and compares their bytes, on a pool of worker threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog_record.h"
#include "engine/recipient_index.h"
#include "platform/file_system.h"

/// A pair that a comparison leaves alone, by its relative path.
struct EqualPair {
  std::string relative;
  std::uint64_t sender_size = 0;  ///< the size texts, read as numbers
  std::uint64_t recipient_size = 0;
};

/// The equal pairs of two complete catalogs, as FindEqualPairs finds them,
/// one at a time: the sender's records are read as they come and the
/// recipient's a directory at a time (RecipientIndex), so that what is held
/// does not grow with the trees.
class EqualPairWalk {
 public:
  /// Opens both catalogs and reads each through once; false when either
  /// cannot be read.
  bool Open(const std::string& sender_catalog, std::string_view sender_root,
            const std::string& recipient_catalog, std::string_view recipient_root,
            platform::TimeResolution resolution);
  /// The next pair; false at the end and when a catalog could no longer be
  /// read (failed() then tells).
  bool Next(EqualPair* pair);
  bool failed() const;

 private:
  std::string sender_root_;
  std::string recipient_root_;
  platform::TimeResolution resolution_ = platform::TimeResolution::kExact;
  CatalogReader sender_;
  std::uint64_t number_ = 0;  ///< of the sender's next record
  /// The sender's records by path too: a path read twice (its end lost to
  /// the fill) makes one pair, of its first record.
  CatalogReader sender_back_;
  std::optional<RecipientIndex> sender_index_;
  CatalogReader recipient_;
  std::optional<RecipientIndex> recipient_index_;
};

/// The pairs of two complete catalogs with equal relative paths (as the
/// comparison takes a record's path, RelativePath; the first record of a
/// path on each side) whose date and time texts do not differ (as the
/// comparison tells it on a file system of `resolution`), in sender catalog
/// order. False when a catalog cannot be read; `pairs` is then empty.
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

/// One pair after another, for CheckPairs: false once there are no more.
using PairSource = std::function<bool(EqualPair* pair)>;

/// Compares the two files of each pair `next` hands out, `pairs` of them
/// with `total` bytes of both sides, below `sender_root` and
/// `recipient_root`, on `workers` threads; the workers take the pairs one at
/// a time, so none is held beyond the one being read. `stop`, asked between
/// pairs, ends the check early.
ContentCheckResult CheckPairs(const std::string& sender_root, const std::string& recipient_root,
                              const PairSource& next, std::uint64_t pairs, std::uint64_t total,
                              unsigned workers, const BytesReadSink& progress,
                              const std::function<bool()>& stop = nullptr);

/// CheckPairs over the equal pairs of two catalogs (EqualPairWalk): counted
/// in a first walk, for `pairs` and the progress's total, then handed to the
/// workers from a second. False when a catalog cannot be read.
bool CheckEqualPairs(const std::string& sender_catalog, const std::string& sender_root,
                     const std::string& recipient_catalog, const std::string& recipient_root,
                     platform::TimeResolution resolution, unsigned workers,
                     const BytesReadSink& progress, const std::function<bool()>& stop,
                     std::uint64_t* pairs, ContentCheckResult* result);

/// Compares the two files of each pair, below `sender_root` and
/// `recipient_root`, on `workers` threads; `stop`, asked between pairs, ends
/// the check early.
ContentCheckResult CheckContents(const std::string& sender_root, const std::string& recipient_root,
                                 const std::vector<EqualPair>& pairs, unsigned workers,
                                 const BytesReadSink& progress,
                                 const std::function<bool()>& stop = nullptr);
