// The tokens of staging processes and the owner files that tell a live
// run's staged files from a dead one's, and both from a user's own files.
#include "platform/posix/staging_owner.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/lock_directory.h"
#include "platform/path.h"
#include "platform/staging.h"

namespace platform {
namespace {

constexpr std::size_t kTokenDigits = 8;
constexpr std::size_t kTokenAt = 8;  // after ".velmar-"

std::string OwnerFileName(std::string_view token) {
  return "staging-" + std::string(token) + ".owner";
}

struct Token {
  std::mutex mutex;
  /// Set once the token is made, cleared in a child of fork: the token is
  /// read without the lock or a getpid for every file staged.
  std::atomic<bool> ready{false};
  pid_t pid = 0;  ///< the process the token is for: a forked child makes its own
  std::string token;
  std::string path;
  int fd = -1;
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
  token.mutex.unlock();
}
const int g_fork_handlers = pthread_atfork(LockBeforeFork, UnlockInParent, UnlockInChild);

/// A process that ends by exit leaves none of its staged files (the copier
/// removes those that did not land), so its owner file goes with it.
void RemoveOwnerFile() {
  Token& token = OurToken();
  if (token.pid == getpid() && !token.path.empty()) unlink(token.path.c_str());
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
  std::string locks = LockDirectory(nullptr);
  if (locks.empty()) return;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string candidate = RandomToken();
    std::string path = JoinPath(locks, OwnerFileName(candidate));
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      unlink(path.c_str());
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

}  // namespace platform
