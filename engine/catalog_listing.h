// The listings of a tree's directories, made on worker threads ahead of its
// catalog scan, which takes them in the order the serial scan would list.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/listing.h"
#include "platform/worker_pool.h"

class TreeListing;

/// One entry as a listing keeps it until the scan takes it, its texts in its
/// directory's `names`: half the size of a DirectoryEntry, for the listings
/// held ahead of a scan.
struct ListedEntry {
  std::int64_t last_write_utc;
  std::int64_t change_lag_ns;
  std::uint64_t size;
  std::uint32_t name_at;
  std::uint32_t reason_at;
  std::uint16_t name_size;
  std::uint16_t reason_size;
  bool is_directory;
  platform::LeftOut left_out;
};

/// One directory as one listing found it.
struct ListedDirectory {
  enum class State { kQueued, kListing, kDone };

  std::string text;     ///< the directory text, as the scan names it
  bool listed = false;  ///< the listing could be started
  std::string error;    ///< why it could not
  /// The entries in listing order, left-out ones included; their names and
  /// reasons lie in `names`.
  std::vector<ListedEntry> entries;
  std::string names;
  /// One for each entry that the scan enters (EntersDirectory), in listing
  /// order; none where the directory text would be too long to hold.
  std::vector<std::unique_ptr<ListedDirectory>> children;
  State state = State::kQueued;
  TreeListing* tree = nullptr;  ///< the listing it belongs to, which counts what it holds
  std::size_t held = 0;         ///< the bytes of its entries and names, once counted
  bool skipped = false;         ///< the scan passes it and all below it by
  /// An entry that may stand for a file of the catalog: anything but a
  /// directory or a staged copy, or a subdirectory too long to list.
  bool may_hold_files = false;

  /// The entry `i` as the listing gave it; its texts valid until Forget().
  platform::DirectoryEntry Entry(std::size_t i) const;

  /// Gives back the memory of the entries once the scan is done with them.
  void Forget();
};

/// Whether the scan enters the directory `entry`: a listed directory whose
/// name does not begin with '.'.
bool EntersDirectory(const platform::DirectoryEntry& entry);

/// The longest directory text the scan holds: a start directory of up to 259
/// characters; below it a directory of at most 255 (longer ones cannot be
/// listed), a separator and a name of at most 255.
inline constexpr std::size_t kDirectoryTextCapacity = 2 * platform::kMaxDirectoryText + 1;

/// Lists a whole tree, each directory once. With workers, they list from the
/// start on, the first subdirectory of the latest listing first, so that
/// listings come about in the order the scan asks for them; without, each is
/// listed when it is asked for, on the asking thread. Workers begin no
/// listing while the listings done and not yet forgotten hold `budget` bytes
/// or more, so that a tree listed ahead of a scan that lags behind (the
/// recipient's, while the sender's catalog is written) is not held whole.
class TreeListing {
 public:
  /// Many directories ahead of the scan, whatever its pace.
  static constexpr std::size_t kHeldBudget = std::size_t{1} << 20;

  TreeListing(std::string start_directory, std::size_t workers, std::size_t budget = kHeldBudget);
  /// Stops the workers and waits for them.
  ~TreeListing();
  TreeListing(const TreeListing&) = delete;
  TreeListing& operator=(const TreeListing&) = delete;

  ListedDirectory& root() { return *root_; }

  /// Waits until `directory` is listed; lists it on this thread when no
  /// worker has begun it yet.
  void Await(ListedDirectory& directory);

  /// The scan passes `directory` by: nothing more of it or below it is
  /// listed, and what is listed is forgotten.
  void Skip(ListedDirectory& directory);

  /// Lists nothing more; the workers end after the listing each is on.
  void Stop();

  /// Waits until no worker lists and none would begin another: the tree is
  /// listed, or the budget is spent.
  void AwaitIdle();

  /// The bytes the listings done and not forgotten hold.
  std::size_t held();

  /// Before the scan: waits until the workers have listed the whole tree
  /// or met an entry that may be a file; true when the tree holds no file
  /// for a catalog, every directory of it listed. False without workers,
  /// once stopped, or when the budget stops the listing first.
  bool HoldsNoFiles();

  /// Workers for a listing beside the other work of a run:
  /// WorkersFor(Work::kListing).
  static std::size_t WorkersForThisMachine();

 private:
  friend struct ListedDirectory;

  void Work();
  void List(ListedDirectory& directory);
  /// Marks `directory` done and queues its children; under the lock.
  void Finished(ListedDirectory& directory);
  /// Whether a worker may begin a listing; under the lock.
  bool MayList() const { return !queue_.empty() && held_ < budget_; }
  /// Gives back what a listing holds; under the lock.
  void Release(ListedDirectory& directory);
  void SkipLocked(ListedDirectory& directory);
  /// Wakes the workers when the budget has room again; under the lock.
  void Spent(bool was_spent);

  std::unique_ptr<ListedDirectory> root_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::condition_variable idle_;
  std::vector<ListedDirectory*> queue_;  ///< the next to list at the back
  std::size_t worker_count_;             ///< 0 when no thread could be had
  const std::size_t budget_;
  std::size_t held_ = 0;
  std::size_t listing_ = 0;             ///< workers in a listing
  ListedDirectory* awaited_ = nullptr;  ///< the listing the scan waits for
  bool stopping_ = false;
  /// A listing done so far may hold files, or could not be made.
  bool files_met_ = false;
  /// Each of its threads lists until the listing stops; none without workers.
  std::unique_ptr<platform::WorkerPool> pool_;
  platform::TaskGroup listing_group_;
};
