// Reading a directory's entries by getdents64 into a buffer of our own: no
// stream to set up per directory, and many entries a call.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <memory>

namespace platform {

/// The entries of the open directory `fd`, one at a time, in the order the
/// directory gives them ("." and ".." among them). Reads from where the
/// descriptor stands; never closes it.
class DirectoryReader {
 public:
  /// Large enough for a few hundred entries a call.
  static constexpr std::size_t kBufferSize = std::size_t{64} << 10;

  // An array of char from new is aligned for any record that fits in it.
  explicit DirectoryReader(int fd) : fd_(fd), buffer_(new char[kBufferSize]) {}

  /// The next entry, valid until the next call; nullptr at the end or when
  /// the listing failed, which error() then tells (errno's value, else 0).
  const struct dirent64* Next();
  int error() const { return error_; }

 private:
  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t filled_ = 0;
  std::size_t at_ = 0;
  bool at_end_ = false;
  int error_ = 0;
};

}  // namespace platform
