// The byte copy: copy_file_range, else read and write.
#include "platform/copy_data.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "platform/copy_hooks.h"
#include "platform/error_text.h"

namespace platform {
namespace {

bool FastPathUnavailable(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP ||
         error == EBADF || error == EPERM;
}

/// Set once a reflink was refused for want of support: a copier's files
/// mostly go between the same two file systems, and on those that share
/// blocks (Btrfs, XFS) copy_file_range shares them too.
std::atomic<bool> g_clones_refused{false};

bool CloneUnsupported(int error) {
  return error == EOPNOTSUPP || error == EXDEV || error == EINVAL || error == ENOTTY ||
         error == ENOSYS;
}

bool WriteAll(int fd, const char* data, std::size_t size, const std::string& path,
              std::string* err) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetError(err, LastCallFailure("write", path));
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool CopyData(int in, int out, const std::string& from, const std::string& to, CopyHooks& hooks,
              std::string* err, long long expected) {
  constexpr std::size_t kChunk = std::size_t{8} << 20;
  constexpr std::size_t kBufferSize = std::size_t{1} << 20;
  bool fast = hooks.UseFastPath();
  std::vector<char> buffer;
  long long written = 0;
  long long unstarted = 0;  ///< where the writeback not yet asked for begins
  bool tried_clone = false;
  // A large copy has its data written out chunk by chunk as it goes, so the
  // disk works while the rest is copied and the batch's flush finds little
  // left to write; the flush still waits for all of it.
  auto start_writeback = [&] {
    if (written - unstarted < static_cast<long long>(kChunk)) return;
    sync_file_range(out, unstarted, written - unstarted, SYNC_FILE_RANGE_WRITE);
    unstarted = written;
  };
  for (;;) {
    start_writeback();
    long long allowance = hooks.DataAllowance(written);
    if (allowance <= 0) {
      SetError(err, CallFailure("write", to, EIO));
      return false;
    }
    std::size_t want =
        allowance < static_cast<long long>(kChunk) ? static_cast<std::size_t>(allowance) : kChunk;
    // A reflink shares the source's blocks where the file system can (Btrfs,
    // XFS): a copy within one of them then writes no data at all. It takes
    // the whole file, so only from its start and where the hooks allow it all.
    if (fast && written == 0 && !tried_clone && expected > 0 && allowance >= expected &&
        !g_clones_refused.load(std::memory_order_relaxed)) {
      tried_clone = true;
      if (lseek(in, 0, SEEK_CUR) == 0) {
        if (ioctl(out, FICLONE, in) == 0) {
          lseek(out, 0, SEEK_END);
          lseek(in, 0, SEEK_END);
          return true;
        }
        if (CloneUnsupported(errno)) g_clones_refused.store(true, std::memory_order_relaxed);
      }
    }
    if (fast) {
      ssize_t n = copy_file_range(in, nullptr, out, nullptr, want, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && FastPathUnavailable(errno)) {
        fast = false;
        continue;
      }
      if (n < 0) {
        SetError(err, LastCallFailure("copy_file_range", from));
        return false;
      }
      // Some file systems report 0 for files they cannot copy this way;
      // reading tells a real end from that.
      if (n == 0 && written == 0) {
        fast = false;
        continue;
      }
      if (n == 0) return true;
      written += n;
      // The size the source had when opened is reached: a copy of a file
      // that nobody writes to ends here, without a call to learn so.
      if (written == expected) return true;
      continue;
    }
    if (buffer.empty()) buffer.resize(kBufferSize);
    if (want > buffer.size()) want = buffer.size();
    ssize_t n = read(in, buffer.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetError(err, LastCallFailure("read", from));
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n), to, err)) return false;
    written += n;
  }
}

}  // namespace platform
