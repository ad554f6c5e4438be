// Moved files: a sender file the recipient lacks that a file only the
// recipient has already holds, found by size, time and content, and made
// from the recipient's own file instead of from the sender's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/copier.h"
#include "platform/file_system.h"
#include "platform/held_directory.h"

/// The reason a copy from the recipient names in its line.
inline constexpr std::string_view kFromRecipientReason = "from the recipient";

/// What a search for moved files looks at: the two complete catalogs, and
/// the directories whose files one side's scan could not list (relative).
struct MoveSearch {
  std::string sender_catalog;
  std::string sender_root;
  std::string recipient_catalog;
  std::string recipient_root;
  /// Of the recipient's file system: times that round to 2 s match within it.
  platform::TimeResolution resolution = platform::TimeResolution::kExact;
  std::vector<std::string> unlisted_sender;
  std::vector<std::string> unlisted_recipient;
  /// Asked between files while the contents are read.
  std::function<bool()> stop;
  /// The side whose tree is on another machine, and how the hashes of its
  /// files (relative paths) are asked for there; the rest is read here,
  /// meanwhile. kNone: both trees are read here.
  enum class Far { kNone, kSender, kRecipient };
  Far far = Far::kNone;
  std::function<void(const std::vector<std::string>& relatives)> request_far_hashes;
  /// One answer for each path asked for, in order: read, and the two halves.
  std::function<std::vector<std::pair<bool, std::pair<std::uint64_t, std::uint64_t>>>(
      std::size_t count)>
      receive_far_hashes;
};

/// The moves a search found: each new sender path with the recipient path
/// its file lies at, one to one.
class FoundMoves {
 public:
  /// true: the recipient's file is renamed (a mirror); false: it stays and
  /// the new file is copied from it.
  bool renames = false;

  void Add(std::string to, std::string from);
  /// The recipient's file the sender's `to` lies at; nullptr when none.
  const std::string* From(std::string_view to) const;
  /// Notes that the move to `to` was carried out or tried: its old file is
  /// no longer the recipient's alone.
  void Take(std::string_view to);
  /// The recipient paths of the moves taken.
  const std::unordered_set<std::string>& taken() const { return taken_; }
  std::size_t size() const { return from_.size(); }

 private:
  std::unordered_map<std::string, std::string> from_;
  std::unordered_set<std::string> taken_;
};

/// Pairs each sender file the recipient's catalog lacks with a recipient
/// file the sender's catalog lacks of the same size and time (as the
/// comparison tells times apart on `resolution`), and reads both to a hash
/// (XXH3, 128 bits) on a few threads: a pair is a move where the hashes
/// agree and neither file has another such partner. Look-alikes (same
/// size and time, other bytes) and files with several partners are no
/// move. False when a catalog cannot be read: `moves` is then empty.
bool FindMoves(const MoveSearch& search, FoundMoves* moves);

/// The XXH3 hash of the file at `path`, as two 64-bit halves; false when it
/// cannot be read.
bool HashFile(const std::string& path, std::uint64_t hash[2]);

/// Renames files within the recipient's tree through held directories, no
/// link followed, and makes the renames durable at Sync.
class RecipientRenames {
 public:
  /// `keeper` (kept versions) is asked before a file that came to lie at
  /// a target since the scan is replaced; nullptr refuses to replace it.
  RecipientRenames(std::string root, platform::ReplaceKeeper* keeper)
      : root_(std::move(root)), keeper_(keeper) {}

  /// Renames `from` to `to` (both below the root), making the missing
  /// directories of `to`; false with the system's words.
  bool Rename(std::string_view from, std::string_view to, std::string* err);
  /// Flushes every directory a rename touched.
  void Sync();

 private:
  bool Reach(std::string_view directory, bool create, platform::HeldDirectory* held,
             std::string* err);

  std::string root_;
  platform::ReplaceKeeper* keeper_;
  platform::HeldDirectory held_root_;
  std::unordered_map<std::string, platform::HeldDirectory> touched_;
  std::size_t renamed_ = 0;
};
