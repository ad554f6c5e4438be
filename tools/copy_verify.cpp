#include "tools/copy_verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tools {
namespace {

using platform::Descriptor;

/// Reads until `size` bytes are in or the file ends; the count, -1 on failure.
long ReadFull(int fd, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}


}  // namespace

bool CopyVerifier::Reach(std::string_view directory, std::string* err) {
  if (reached_ && directory == directory_) return true;
  reached_ = false;
  if (!source_root_.OpenBelow(directory, false, &source_, err) ||
      !target_root_.OpenBelow(directory, false, &target_, err))
    return false;
  directory_ = std::string(directory);
  reached_ = true;
  return true;
}

bool CopyVerifier::Same(std::string_view relative, bool source_is_link, std::string* err) {
  std::size_t slash = relative.rfind('/');
  std::string_view directory = slash == std::string_view::npos ? "" : relative.substr(0, slash);
  std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  if (!Reach(directory, err)) return false;

  auto failure = [&](const char* what) {
    *err = target_.Shown(name) + ": verify: " + what;
    return false;
  };
  int follow = source_is_link ? 0 : O_NOFOLLOW;
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  Descriptor source(openat(source_.fd(), name.c_str(), flags | follow));
  Descriptor copy(openat(target_.fd(), name.c_str(), flags | O_NOFOLLOW));
  if (!source.valid() || !copy.valid()) return failure(std::strerror(errno));
  struct stat a;
  struct stat b;
  if (fstat(source.get(), &a) != 0 || fstat(copy.get(), &b) != 0)
    return failure(std::strerror(errno));
  if (!S_ISREG(a.st_mode) || !S_ISREG(b.st_mode) || a.st_size != b.st_size)
    return failure("the copy differs from its source");
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  thread_local std::vector<char> x(kChunk);
  thread_local std::vector<char> y(kChunk);
  for (;;) {
    long n = ReadFull(source.get(), x.data(), kChunk);
    long m = ReadFull(copy.get(), y.data(), kChunk);
    if (n < 0 || m < 0) return failure("read error");
    if (n != m || std::memcmp(x.data(), y.data(), static_cast<std::size_t>(n)) != 0)
      return failure("the copy differs from its source");
    if (n < static_cast<long>(kChunk)) return true;
  }
}

}  // namespace tools
