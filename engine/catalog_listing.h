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
#include <thread>
#include <vector>

#include "platform/listing.h"

/// One directory as one listing found it.
struct ListedDirectory {
  enum class State { kQueued, kListing, kDone };

  std::string text;     ///< the directory text, as the scan names it
  bool listed = false;  ///< the listing could be started
  std::string error;    ///< why it could not
  /// The entries in listing order, left-out ones included; their names and
  /// reasons point into `names`.
  std::vector<platform::DirectoryEntry> entries;
  std::string names;
  /// One for each entry that the scan enters (EntersDirectory), in listing
  /// order; none where the directory text would be too long to hold.
  std::vector<std::unique_ptr<ListedDirectory>> children;
  State state = State::kQueued;
  /// An entry that may stand for a file of the catalog: anything but a
  /// directory or a staged copy, or a subdirectory too long to list.
  bool may_hold_files = false;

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
/// listed when it is asked for, on the asking thread.
class TreeListing {
 public:
  TreeListing(std::string start_directory, std::size_t workers);
  /// Stops the workers and waits for them.
  ~TreeListing();
  TreeListing(const TreeListing&) = delete;
  TreeListing& operator=(const TreeListing&) = delete;

  ListedDirectory& root() { return *root_; }

  /// Waits until `directory` is listed; lists it on this thread when no
  /// worker has begun it yet.
  void Await(ListedDirectory& directory);

  /// Lists nothing more; the workers end after the listing each is on.
  void Stop();

  /// Waits until the workers have listed the whole tree or met an entry
  /// that may be a file; true when the tree holds no file for a catalog,
  /// every directory of it listed. False without workers, or once stopped.
  bool HoldsNoFiles();

  /// Workers for a listing beside the other work of a run.
  static std::size_t WorkersForThisMachine();

 private:
  void Work();
  static void List(ListedDirectory& directory);
  /// Marks `directory` done and queues its children; under the lock.
  void Finished(ListedDirectory& directory);

  std::unique_ptr<ListedDirectory> root_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::vector<ListedDirectory*> queue_;  ///< the next to list at the back
  const std::size_t worker_count_;
  ListedDirectory* awaited_ = nullptr;  ///< the listing the scan waits for
  bool stopping_ = false;
  /// Directories queued or being listed, and whether one listed so far may
  /// hold files (or could not be listed); kept while workers list.
  std::size_t unfinished_ = 0;
  bool files_met_ = false;
  bool watching_ = false;  ///< HoldsNoFiles waits
  std::vector<std::thread> workers_;
};
