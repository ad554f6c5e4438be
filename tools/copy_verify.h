// A copy read back and compared with its source, where it stands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_compare.h"
#include "platform/held_directory.h"

namespace tools {

/// Reads a copy back where it stands and compares it with its source, both
/// reached below their roots without following a link: after a stop, it
/// tells which of the copies not yet told of have landed.
class CopyVerifier {
 public:
  CopyVerifier(const platform::HeldDirectory& source_root,
               const platform::HeldDirectory& target_root)
      : source_root_(source_root), target_root_(target_root) {}

  /// Whether the file `relative` below the target root holds what the one
  /// below the source root holds; `source_is_link` when the source's listing
  /// showed a link to a file, which the copy took the content of. `source`,
  /// where given, gets what the source is.
  bool Same(std::string_view relative, bool source_is_link, std::string* err,
            platform::EntryStatus* source = nullptr);

 private:
  bool Reach(std::string_view directory, std::string* err);

  const platform::HeldDirectory& source_root_;
  const platform::HeldDirectory& target_root_;
  /// The directory pair of the last file compared, as the copies come in
  /// the order of the walk.
  std::string directory_;
  bool reached_ = false;
  platform::HeldDirectory source_;
  platform::HeldDirectory target_;
  platform::ByteComparer comparer_;
};

}  // namespace tools
