// Directory entries read by getdents64, a buffer at a time.
#include "platform/posix/directory_reader.h"

#include <cerrno>

namespace platform {

const struct dirent64* DirectoryReader::Next() {
  while (at_ >= filled_) {
    if (at_end_) return nullptr;
    ssize_t n = getdents64(fd_, buffer_.get(), kBufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      at_end_ = true;
      error_ = n < 0 ? errno : 0;
      return nullptr;
    }
    filled_ = static_cast<std::size_t>(n);
    at_ = 0;
  }
  const auto* entry = reinterpret_cast<const struct dirent64*>(buffer_.get() + at_);
  at_ += entry->d_reclen;
  return entry;
}

}  // namespace platform
