// Two open files compared byte for byte: the one reader of the content check
// and of xcopy's read-back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/descriptor.h"

namespace platform {

/// What a comparison of two files found.
enum class Compared { kEqual, kDiffers, kFirstUnreadable, kSecondUnreadable };

/// Reads two open files side by side, a whole chunk of each at a time so
/// that the two stay in step, and compares the chunks. Its two buffers serve
/// every pair it compares; one reader to a thread.
class ByteComparer {
 public:
  /// The files are read to their ends.
  static constexpr std::uint64_t kToTheEnd = static_cast<std::uint64_t>(-1);

  ByteComparer();

  /// Compares `first` and `second` from where each stands. With `size`
  /// (what both held when opened), exactly that many bytes of each are
  /// read, and a file that ends sooner differs; with kToTheEnd, both are
  /// read to their ends. `read`, where given, counts the bytes read of both
  /// as they come in.
  Compared Compare(const Descriptor& first, const Descriptor& second, std::uint64_t size,
                   std::atomic<std::uint64_t>* read = nullptr);

 private:
  std::vector<char> first_;
  std::vector<char> second_;
};

}  // namespace platform
