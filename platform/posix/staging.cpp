// Staging files beside their targets and clearing an interrupted run's.
#include "platform/staging.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/copy_data.h"
#include "platform/error_text.h"
#include "platform/path.h"
#include "platform/posix/regular_file.h"
#include "platform/posix/staging_file.h"
#include "platform/posix/staging_owner.h"
#include "platform/run_lock.h"

namespace platform {
namespace {

constexpr std::string_view kStagingPrefix = ".velmar-";
constexpr std::string_view kStagingSuffix = ".tmp";
constexpr std::size_t kStagingDigits = 16;

/// Files from this size on start their writeback as soon as they are
/// written, so that the commit's flush finds less to do; smaller ones are
/// written together by the flush.
constexpr std::uint64_t kEarlyWritebackSize = 1ULL << 20;

/// Random digits for a staging name. Each thread draws its seed from the
/// kernel once and goes on with xorshift: names need not be secret, only
/// hard to guess ahead, and O_EXCL with the retries keeps two copies apart.
std::atomic<unsigned> g_forks{0};
/// A child of fork starts with its parent's states: it draws its own seeds.
const int g_fork_handler = pthread_atfork(nullptr, nullptr, [] { ++g_forks; });

std::string RandomDigits() {
  thread_local std::uint64_t state = 0;
  thread_local unsigned forks = 0;
  if (state == 0 || forks != g_forks) {
    forks = g_forks;
    if (getrandom(&state, sizeof state, 0) != static_cast<ssize_t>(sizeof state)) {
      static std::atomic<std::uint64_t> counter{0};
      struct timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      state = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^
              static_cast<std::uint64_t>(getpid()) ^ (++counter << 40);
    }
    if (state == 0) state = 0x9e3779b97f4a7c15ULL;
  }
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  std::uint64_t value = state;
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < kStagingDigits; ++i, value >>= 4) text += kHex[value & 15];
  return text;
}

/// The umask, read once before any thread runs: reading it means setting it.
mode_t ReadUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}
const mode_t g_umask = ReadUmask();

bool OutOfRoom(int error) { return error == ENOSPC || error == EDQUOT; }

/// Reads up to `size` bytes at `offset`, and no more once `enough` are in:
/// the count, -1 on failure.
long ReadAt(int fd, char* buffer, std::size_t size, std::uint64_t offset, std::size_t enough) {
  std::size_t got = 0;
  while (got < size && (got < enough || got == 0)) {
    ssize_t n = pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

/// Whether the copy holds exactly the `size` bytes of its source, both read
/// from their starts while still open: no open, status or close more. Each
/// chunk of the copy is read one byte longer at the end, so that a copy
/// that holds more is told with the last read. A small file costs one read
/// a side.
bool HoldsTheSource(int source, int copy, std::uint64_t size, std::string* err) {
  constexpr std::size_t kChunk = std::size_t{64} << 10;
  thread_local std::vector<char> first;
  thread_local std::vector<char> second;
  std::uint64_t offset = 0;
  do {
    std::uint64_t left = size - offset;
    std::size_t want = left < kChunk ? static_cast<std::size_t>(left) : kChunk;
    bool last = want == left;
    if (first.size() < want) first.resize(want);
    if (second.size() < want + 1) second.resize(want + 1);
    long a = ReadAt(source, first.data(), want, offset, want);
    // A regular file's read comes back short only at its end: the byte more
    // asked for tells that the copy ends here without another read.
    long b = ReadAt(copy, second.data(), want + (last ? 1 : 0), offset, want);
    if (a < 0 || b < 0) {
      SetError(err, "verify: read error");
      return false;
    }
    if (a != static_cast<long>(want) || b != a ||
        (want > 0 && std::memcmp(first.data(), second.data(), want) != 0)) {
      SetError(err, "verify: the copy differs from its source");
      return false;
    }
    offset += want;
  } while (offset < size);
  return true;
}

}  // namespace

/// Creates a fresh file for the copy's data in `directory`, never reusing
/// or following anything that is there already.
int CreateStagingFile(const HeldDirectory& directory, mode_t mode, std::string* temp_name,
                      bool* out_of_room, std::string* err) {
  constexpr int kAttempts = 16;
  std::string token = StagingToken();
  // Noted before the file is there: a run killed from now on leaves a
  // trace of where its copy waits.
  if (!token.empty()) NoteStagingDirectory(directory.fd());
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Our token first: it tells whose the file is while it waits.
    std::string digits = RandomDigits();
    if (!token.empty()) digits.replace(0, token.size(), token);
    *temp_name = std::string(kStagingPrefix) + digits + std::string(kStagingSuffix);
    int fd = openat(directory.fd(), temp_name->c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      *out_of_room = OutOfRoom(errno);
      SetError(err, LastCallFailure("open", directory.Shown(*temp_name)));
      return -1;
    }
  }
  SetError(err, CallFailure("open", directory.Shown(*temp_name), EEXIST));
  return -1;
}

mode_t StartingUmask() { return g_umask; }

bool IsOurStagedCopy(std::string_view name) { return OwnerOfStaged(name) != StagedOwner::kNotOurs; }

bool IsStagingName(std::string_view name) {
  if (name.size() != kStagingPrefix.size() + kStagingDigits + kStagingSuffix.size()) return false;
  if (name.substr(0, kStagingPrefix.size()) != kStagingPrefix) return false;
  if (name.substr(name.size() - kStagingSuffix.size()) != kStagingSuffix) return false;
  for (char c : name.substr(kStagingPrefix.size(), kStagingDigits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::size_t RemoveLeftovers(const HeldDirectory& directory) {
  if (!RunLockHeldForDescriptor(directory.fd())) return 0;
  return RemoveEndedCopies(directory, {});
}

bool MayReplace(const HeldDirectory& directory, const std::string& name, std::string* err,
                bool* exists) {
  // The target is judged by what its name leads to, a link followed; the
  // rename then replaces the name itself, never the file a link points to.
  struct statx target;
  if (exists) *exists = false;
  if (statx(directory.fd(), name.c_str(), 0, STATX_TYPE | STATX_MODE, &target) == 0) {
    if (exists) *exists = true;
    if (S_ISDIR(target.stx_mode)) {
      SetError(err, directory.Shown(name) + ": is a directory");
      return false;
    }
    // Decided by the mode bits, not by access(): root may write anywhere, but
    // a read-only file is the user's wish to keep it.
    if ((target.stx_mode & S_IWUSR) == 0) {
      SetError(err, directory.Shown(name) + ": read-only (its owner may not write it)");
      return false;
    }
  } else if (errno != ENOENT) {
    SetError(err, LastCallFailure("stat", directory.Shown(name)));
    return false;
  }
  return true;
}

bool ForeseeReplace(const std::string& root, std::string_view relative, std::string* err) {
  HeldDirectory directory;
  if (!HeldDirectory::OpenRoot(root, &directory, err)) return false;
  std::size_t cut = relative.rfind(kPathSeparator);
  std::string_view below =
      cut == std::string_view::npos ? std::string_view() : relative.substr(0, cut);
  std::string name(cut == std::string_view::npos ? relative : relative.substr(cut + 1));
  // The directories that are missing are made by the copy, inside the
  // nearest one that exists: that one must take a new entry.
  bool whole = true;
  std::string_view part;
  for (PathNames names(below); !below.empty() && names.Next(&part);) {
    HeldDirectory child;
    std::string ignored;
    if (!directory.OpenChild(part, &child, &ignored)) {
      whole = false;
      break;
    }
    directory = std::move(child);
  }
  if (faccessat(directory.fd(), ".", W_OK, AT_EACCESS) != 0) {
    SetError(err, LastCallFailure("faccessat", directory.shown()));
    return false;
  }
  return !whole || MayReplace(directory, name, err);
}

bool OpenSourceByPath(const std::string& from, Descriptor* source, EntryStatus* status,
                      std::string* err) {
  // O_NONBLOCK keeps a FIFO among the sender's files from blocking the open.
  Descriptor in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in.valid()) {
    SetError(err, LastCallFailure("open", from));
    return false;
  }
  if (!StatusOfRegularFile(in.get(), from, status, err)) return false;
  *source = std::move(in);
  return true;
}

bool StageFile(const HeldDirectory& directory, const Descriptor& source, const EntryStatus& status,
               const std::string& from, CopyHooks& hooks, StagedFile* staged, std::string* err,
               CompareCopy compare) {
  staged->out_of_room = false;
  staged->differs = false;
  // Made with the source's permission bits where the umask leaves them
  // whole, which spares a call per file; else made private, then changed.
  mode_t mode = status.permissions & 0777;
  bool whole = (mode & ~g_umask) == mode;
  Descriptor out(CreateStagingFile(directory, whole ? mode : 0600, &staged->temp_name,
                                   &staged->out_of_room, err));
  if (!out.valid()) return false;
  std::string temp = directory.Shown(staged->temp_name);
  auto fail = [&](std::string text, int error) {
    out.Close();
    unlinkat(directory.fd(), staged->temp_name.c_str(), 0);
    staged->out_of_room = OutOfRoom(error);
    SetError(err, std::move(text));
    return false;
  };
  std::string copy_err;
  if (!CopyData(source.get(), out.get(), from, temp, hooks, &copy_err,
                static_cast<long long>(status.size)))
    return fail(copy_err, errno);
  hooks.DataWritten(from, out.get());
  if (compare == CompareCopy::kYes &&
      !HoldsTheSource(source.get(), out.get(), status.size, &copy_err)) {
    fail(copy_err, 0);
    staged->differs = true;
    return false;
  }
  if (!whole && fchmod(out.get(), mode) != 0) return fail(LastCallFailure("fchmod", temp), errno);
  struct timespec times[2] = {{status.access.seconds, status.access.nanoseconds},
                              {status.modification.seconds, status.modification.nanoseconds}};
  if (futimens(out.get(), times) != 0) return fail(LastCallFailure("futimens", temp), errno);
  if (status.size >= kEarlyWritebackSize) sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (out.Close() != 0) return fail(LastCallFailure("close", temp), errno);
  staged->size = status.size;
  staged->modification = status.modification;
  return true;
}

bool SyncStaged(const HeldDirectory& directory, const std::string& temp_name, std::string* err) {
  std::string temp = directory.Shown(temp_name);
  Descriptor fd(
      openat(directory.fd(), temp_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  if (!fd.valid()) {
    SetError(err, LastCallFailure("open", temp));
    return false;
  }
  if (fsync(fd.get()) != 0) {
    SetError(err, LastCallFailure("fsync", temp));
    return false;
  }
  return true;
}

}  // namespace platform
