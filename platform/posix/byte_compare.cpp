// Reading two files chunk by chunk with read(2), and comparing the chunks.
#include "platform/byte_compare.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Large enough that a read costs little beside the copy it makes, small
// enough for the two of a reader to stay in the cache.
constexpr std::size_t kChunkSize = 256 * 1024;

/// Reads until `size` bytes are in or the file ends: the count, -1 on failure.
long ReadFull(int fd, char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

}  // namespace

ByteComparer::ByteComparer() : first_(kChunkSize), second_(kChunkSize) {}

Compared ByteComparer::Compare(const Descriptor& first, const Descriptor& second,
                               std::uint64_t size, std::atomic<std::uint64_t>* read) {
  bool to_the_end = size == kToTheEnd;
  for (std::uint64_t left = size; to_the_end || left > 0;) {
    std::size_t want =
        !to_the_end && left < kChunkSize ? static_cast<std::size_t>(left) : kChunkSize;
    long a = ReadFull(first.get(), first_.data(), want);
    if (a < 0) return Compared::kFirstUnreadable;
    long b = ReadFull(second.get(), second_.data(), want);
    if (b < 0) return Compared::kSecondUnreadable;
    if (read) read->fetch_add(static_cast<std::uint64_t>(a + b), std::memory_order_relaxed);
    if (a != b) return Compared::kDiffers;
    if (std::memcmp(first_.data(), second_.data(), static_cast<std::size_t>(a)) != 0)
      return Compared::kDiffers;
    if (static_cast<std::size_t>(a) < want)
      return to_the_end ? Compared::kEqual : Compared::kDiffers;
    left -= to_the_end ? 0 : static_cast<std::uint64_t>(a);
  }
  return Compared::kEqual;
}

}  // namespace platform
