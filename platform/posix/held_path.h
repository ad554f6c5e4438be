// Directories reached below a root and held open, with their identity, so
// that a run of copies reaches each next directory from the levels it shares.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/held_directory.h"

namespace platform {

/// A directory reached once for all the files staged in it or read from it.
struct Directory {
  HeldDirectory held;
  std::uint64_t device = 0;  ///< 0 with the inode where nobody asked for them
  std::uint64_t inode = 0;

  /// Reads the held directory's device and inode.
  bool Identify(std::string* err);
};

/// Holds the levels of the directory reached last below one root, so that
/// the next one is reached from the deepest level the two share.
class HeldPath {
 public:
  /// Whether the directories reached get their device and inode read: the
  /// targets' tell file systems and directories apart, the sources' are
  /// never asked for.
  enum class Identity { kRead, kNotRead };

  explicit HeldPath(Identity identity = Identity::kRead) : identity_(identity) {}

  /// Reaches `relative` below `root` level by level (openat, O_NOFOLLOW);
  /// a `..` name, a link or a file on the way fails.
  bool Reach(const std::string& root, std::string_view relative,
             std::shared_ptr<const Directory>* out, std::string* err);

 private:
  bool Identify(Directory& directory, std::string* err) const {
    return identity_ == Identity::kNotRead || directory.Identify(err);
  }

  Identity identity_;
  std::string root_;
  std::vector<std::string> names_;
  std::vector<std::shared_ptr<const Directory>> levels_;
};

}  // namespace platform
