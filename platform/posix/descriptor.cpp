// Closing a held descriptor.
#include "platform/descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

int Descriptor::Close() {
  if (fd_ < 0) return 0;
  int result = close(fd_);
  fd_ = -1;
  // On Linux the descriptor is gone even when close reports EINTR.
  return result != 0 && errno != EINTR ? -1 : 0;
}

}  // namespace platform
