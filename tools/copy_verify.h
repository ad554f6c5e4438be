// xcopy's /V: each copy read back and compared with its source.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_compare.h"
#include "platform/held_directory.h"

namespace tools {

/// xcopy's /V: reads each copy back and compares it with its source, both
/// reached below their roots without following a link, after the copy has
/// landed and without flushing it once more.
class CopyVerifier {
 public:
  CopyVerifier(const platform::HeldDirectory& source_root,
               const platform::HeldDirectory& target_root)
      : source_root_(source_root), target_root_(target_root) {}

  /// Whether the file `relative` below the target root holds what the one
  /// below the source root holds; `source_is_link` when the source's listing
  /// showed a link to a file, which the copy took the content of.
  bool Same(std::string_view relative, bool source_is_link, std::string* err);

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

/// One copy to read back, and what the reading found.
struct CopyToVerify {
  std::string_view relative;
  bool source_is_link = false;
  bool read = false;  ///< false when a stop signal came first
  bool same = false;
  std::string err;  ///< why not, when not the same
};

/// CopyVerifier::Same for each of `copies`, in parts side by side on the
/// workers WorkersFor(Work::kReadingBack) gives, until a stop signal.
void VerifyCopies(const platform::HeldDirectory& source_root,
                  const platform::HeldDirectory& target_root, std::vector<CopyToVerify>* copies);

}  // namespace tools
