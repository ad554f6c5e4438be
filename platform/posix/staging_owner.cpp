// The tokens of staging processes and the owner files that tell a live
// run's staged files from a dead one's, and both from a user's own files.
#include "platform/posix/staging_owner.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "platform/lock_directory.h"
#include "platform/path.h"
#include "platform/run_lock.h"
#include "platform/staging.h"
#include "platform/stop_signals.h"

namespace platform {
namespace {

constexpr std::size_t kTokenDigits = 8;
constexpr std::size_t kTokenAt = 8;  // after ".velmar-"

constexpr std::string_view kOwnerPrefix = "staging-";
constexpr std::string_view kOwnerSuffix = ".owner";
/// What an owner file begins with once its records are to follow; one
/// without it (made by an older version, or not yet begun) is never swept.
constexpr std::string_view kOwnerHeader{"velmar-owner 1\0", 15};

std::string OwnerFileName(std::string_view token) {
  return std::string(kOwnerPrefix) + std::string(token) + std::string(kOwnerSuffix);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// The name `path` still leads to the file open as `fd`: a sweep of ended
/// owners removes a file only while holding it, so a file locked after its
/// name went is nobody's.
bool StillNamed(int fd, const std::string& path) {
  struct stat held;
  struct stat named;
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && SameFile(held, named);
}

struct Token {
  std::mutex mutex;
  /// Set once the token is made, cleared in a child of fork: the token is
  /// read without the lock or a getpid for every file staged.
  std::atomic<bool> ready{false};
  /// Children of fork so far down this line: a thread's note of its last
  /// directory holds for the process it was made in, without a getpid.
  std::atomic<unsigned> forks{0};
  pid_t pid = 0;  ///< the process the token is for: a forked child makes its own
  std::string token;
  std::string path;
  int fd = -1;
  /// The directories noted in the owner file: device, inode.
  std::set<std::pair<std::uint64_t, std::uint64_t>> noted;
};

Token& OurToken() {
  static Token* token = new Token;
  return *token;
}

/// The lock is taken across fork, so that the child finds the token whole;
/// the child then makes its own on its first staged file.
void LockBeforeFork() { OurToken().mutex.lock(); }
void UnlockInParent() { OurToken().mutex.unlock(); }
void UnlockInChild() {
  Token& token = OurToken();
  token.ready.store(false, std::memory_order_relaxed);
  token.forks.fetch_add(1, std::memory_order_relaxed);
  token.mutex.unlock();
}
const int g_fork_handlers = pthread_atfork(LockBeforeFork, UnlockInParent, UnlockInChild);

void ClearOwnCopies(int owner_fd, std::string_view token);

/// A process that ends by exit leaves none of its staged files: the copier
/// removes those that did not land, and what a stop left staged on its way
/// out (workers cut short) goes here, since it can land no more. Then its
/// owner file goes too.
void RemoveOwnerFile() {
  Token& token = OurToken();
  if (token.pid != getpid() || token.path.empty()) return;
  if (token.fd >= 0 && StopSignal() != 0) ClearOwnCopies(token.fd, token.token);
  unlink(token.path.c_str());
}

std::string RandomToken() {
  unsigned value = 0;
  if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value))
    value = static_cast<unsigned>(getpid()) * 2654435761u;
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < kTokenDigits; ++i, value >>= 4) text += kHex[value & 15];
  return text;
}

/// Makes this process's token and its locked owner file; leaves the token
/// empty when there is no lock directory or the file cannot be made.
void MakeToken(Token& token) {
  // A child of fork shares its parent's lock: it needs its own.
  if (token.pid != 0 && token.fd >= 0) close(token.fd);
  token.pid = getpid();
  token.token.clear();
  token.path.clear();
  token.fd = -1;
  token.noted.clear();
  std::string locks = LockDirectory(nullptr);
  if (locks.empty()) return;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string candidate = RandomToken();
    std::string path = JoinPath(locks, OwnerFileName(candidate));
    int fd =
        open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return;
    // A sweep may hold the new file a moment (it takes it for an ended
    // run's): another token then.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      unlink(path.c_str());
      continue;
    }
    if (!StillNamed(fd, path)) {
      close(fd);
      continue;
    }
    if (write(fd, kOwnerHeader.data(), kOwnerHeader.size()) !=
        static_cast<ssize_t>(kOwnerHeader.size())) {
      unlink(path.c_str());
      close(fd);
      return;
    }
    static const bool registered = std::atexit(RemoveOwnerFile) == 0;
    (void)registered;
    token.token = candidate;
    token.path = path;
    token.fd = fd;
    return;
  }
}

}  // namespace

std::string StagingToken() {
  Token& token = OurToken();
  // Once made, the token changes only in a child of fork, which runs
  // alone then.
  if (token.ready.load(std::memory_order_acquire)) return token.token;
  std::lock_guard<std::mutex> lock(token.mutex);
  if (!token.ready.load(std::memory_order_relaxed)) {
    MakeToken(token);
    token.ready.store(true, std::memory_order_release);
  }
  return token.token;
}

StagedOwner OwnerOfStaged(std::string_view name) {
  if (!IsStagingName(name)) return StagedOwner::kNotOurs;
  std::string locks = LockDirectory(nullptr);
  if (locks.empty()) return StagedOwner::kNotOurs;
  std::string path = JoinPath(locks, OwnerFileName(name.substr(kTokenAt, kTokenDigits)));
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return StagedOwner::kNotOurs;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return StagedOwner::kNotOurs;
  }
  // The owner holds its file locked while it lives; a lock of our own is
  // refused then, also in the owner's own process.
  StagedOwner owner = StagedOwner::kDead;
  while (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    owner = StagedOwner::kLive;
    break;
  }
  close(fd);
  return owner;
}

void NoteStagingDirectory(int directory_fd) {
  struct stat st;
  if (fstat(directory_fd, &st) != 0) return;
  Token& token = OurToken();
  // Most files of a thread go where its last one went.
  thread_local std::tuple<unsigned, dev_t, ino_t> last{~0u, 0, 0};
  std::tuple<unsigned, dev_t, ino_t> current{token.forks.load(std::memory_order_relaxed), st.st_dev,
                                             st.st_ino};
  if (last == current) return;
  std::lock_guard<std::mutex> lock(token.mutex);
  if (token.fd < 0 || token.pid != getpid()) return;
  if (token.noted.count({st.st_dev, st.st_ino}) != 0) {
    last = current;
    return;
  }
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", directory_fd);
  std::vector<char> target(4096);
  ssize_t length = readlink(link, target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) == target.size()) return;
  // One record a directory, ended by a NUL: a path may hold any other byte.
  std::string record = std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
                       std::to_string(static_cast<unsigned long long>(st.st_ino)) + " " +
                       std::string(target.data(), static_cast<std::size_t>(length));
  record += '\0';
  if (write(token.fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) return;
  token.noted.insert({st.st_dev, st.st_ino});
  last = current;
}

std::size_t RemoveEndedCopies(const HeldDirectory& directory, std::string_view token) {
  std::vector<HeldEntry> entries;
  if (!directory.List(&entries, nullptr)) return 0;
  std::size_t removed = 0;
  for (const HeldEntry& entry : entries) {
    if (!IsStagingName(entry.name)) continue;
    if (entry.kind != EntryKind::kFile && entry.kind != EntryKind::kOther) continue;
    if (!token.empty() && entry.name.compare(kTokenAt, kTokenDigits, token) != 0) continue;
    // A live run's file is still to land; a file no run of ours made is the
    // user's own.
    if (token.empty() && OwnerOfStaged(entry.name) != StagedOwner::kDead) continue;
    struct stat st;
    if (fstatat(directory.fd(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) continue;
    if (unlinkat(directory.fd(), entry.name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

namespace {

/// What became of one directory an ended run noted.
enum class Noted {
  kDone,  ///< cleared of the run's copies now, or gone (another one at its path)
  kKept,  ///< not to be cleared by this process now: no run lock held for it
};

/// Removes what the ended run of `token` staged in the directory of one
/// record of its owner file, where this process holds the run lock for it:
/// as everywhere, only a run that holds a directory clears it.
/// Where a noted directory is now.
enum class NotedAt {
  kHeld,         ///< the noted directory itself, now held
  kGone,         ///< removed, or another one at its path (or the record cut short as its run died)
  kUnreachable,  ///< there, but not to be reached now
};

/// Opens the directory one record of an owner file notes ("DEVICE INODE
/// PATH"), when it is still the one at its path.
NotedAt OpenNoted(std::string_view record, HeldDirectory* directory) {
  std::size_t first = record.find(' ');
  std::size_t second = first == std::string_view::npos ? first : record.find(' ', first + 1);
  if (second == std::string_view::npos) return NotedAt::kGone;
  std::string path(record.substr(second + 1));
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? NotedAt::kGone : NotedAt::kUnreachable;
  if (!S_ISDIR(st.st_mode)) return NotedAt::kGone;
  EntryStatus status;
  if (!HeldDirectory::OpenRoot(path, directory, nullptr) || !directory->Status(&status, nullptr))
    return NotedAt::kUnreachable;
  if (std::to_string(status.device) != record.substr(0, first) ||
      std::to_string(status.inode) != record.substr(first + 1, second - first - 1))
    return NotedAt::kGone;
  return NotedAt::kHeld;
}

Noted ClearNotedDirectory(std::string_view record, std::string_view token) {
  HeldDirectory directory;
  switch (OpenNoted(record, &directory)) {
    case NotedAt::kGone:
      return Noted::kDone;
    case NotedAt::kUnreachable:
      return Noted::kKept;
    case NotedAt::kHeld:
      break;
  }
  if (!RunLockHeldForDescriptor(directory.fd())) return Noted::kKept;
  RemoveEndedCopies(directory, token);
  return Noted::kDone;
}

/// Calls `each` with every record of an owner file's text `records`, the
/// header already checked.
template <typename Each>
void ForEachRecord(std::string_view records, Each each) {
  for (std::size_t at = kOwnerHeader.size(); at < records.size();) {
    std::size_t end = records.find('\0', at);
    if (end == std::string_view::npos) end = records.size();
    each(records.substr(at, end - at));
    at = end + 1;
  }
}

/// Reads what `fd` holds from its start.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  return text;
}

/// Removes this process's own staged copies from every directory its owner
/// file `owner_fd` notes: only its own token's, and only where the noted
/// directory is still the one at its path.
void ClearOwnCopies(int owner_fd, std::string_view token) {
  std::string records = ReadAll(owner_fd);
  if (records.compare(0, kOwnerHeader.size(), kOwnerHeader) != 0) return;
  ForEachRecord(records, [&](std::string_view record) {
    HeldDirectory directory;
    if (OpenNoted(record, &directory) == NotedAt::kHeld) RemoveEndedCopies(directory, token);
  });
}

/// Sweeps the owner file `name` in `locks` when its run has ended: the
/// directories cleared go from it, and the file goes with the last one.
void SweepOwner(const std::string& locks, std::string_view name) {
  std::string_view token = name.substr(kOwnerPrefix.size(), kTokenDigits);
  std::string path = JoinPath(locks, name);
  int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  // Held by its owner while it lives; held by another sweep, or removed
  // since, it is not ours to sweep now.
  char header[kOwnerHeader.size()];
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      std::string_view(header, sizeof header) != kOwnerHeader ||
      flock(fd, LOCK_EX | LOCK_NB) != 0 || !StillNamed(fd, path)) {
    close(fd);
    return;
  }
  std::string records = ReadAll(fd);
  std::string kept(kOwnerHeader);
  ForEachRecord(records, [&](std::string_view record) {
    if (ClearNotedDirectory(record, token) != Noted::kKept) return;
    kept += record;
    kept += '\0';
  });
  if (kept.size() == kOwnerHeader.size()) {
    unlink(path.c_str());
  } else if (kept.size() != records.size() && ftruncate(fd, 0) == 0) {
    // Cleared directories need no second look by a later run.
    (void)!pwrite(fd, kept.data(), kept.size(), 0);
  }
  close(fd);
}

bool IsOwnerFileName(std::string_view name) {
  if (name.size() != kOwnerPrefix.size() + kTokenDigits + kOwnerSuffix.size()) return false;
  if (name.substr(0, kOwnerPrefix.size()) != kOwnerPrefix) return false;
  return name.substr(kOwnerPrefix.size() + kTokenDigits) == kOwnerSuffix;
}

}  // namespace

void RemoveEndedStagingOwners() {
  std::string locks = LockDirectory(nullptr);
  if (locks.empty()) return;
  // One sweep at a time: an owner file another sweep holds would read as
  // its run's, still alive, and its copies would stay for good.
  // Its file goes once the sweep is done, removed only while held, as the
  // run locks are: a sweep that then finds it gone from its name tries again.
  std::string sweep_path = JoinPath(locks, "staging-sweep.lock");
  int sweep = -1;
  for (int attempt = 0; attempt < 64 && sweep < 0; ++attempt) {
    sweep = open(sweep_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (sweep < 0) return;
    int locked;
    while ((locked = flock(sweep, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0 || !StillNamed(sweep, sweep_path)) {
      close(sweep);
      sweep = -1;
    }
  }
  if (sweep < 0) return;
  if (DIR* dir = opendir(locks.c_str())) {
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir))
      if (IsOwnerFileName(entry->d_name)) names.emplace_back(entry->d_name);
    closedir(dir);
    for (const std::string& name : names) SweepOwner(locks, name);
  }
  unlink(sweep_path.c_str());
  close(sweep);
}

}  // namespace platform
