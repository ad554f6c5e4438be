// The tokens of staging processes and the owner files that tell a live
// run's staged files from a dead one's, and both from a user's own files.
#include "platform/posix/staging_owner.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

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
  pid_t pid = 0;  ///< the process the token is for: a forked child makes its own
  std::string token;
  std::string path;
  int fd = -1;
};

Token& OurToken() {
  static Token* token = new Token;
  return *token;
}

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

}  // namespace

std::string StagingToken() {
  Token& token = OurToken();
  std::lock_guard<std::mutex> lock(token.mutex);
  if (token.pid == getpid()) return token.token;
  // A child of fork shares its parent's lock: it needs its own.
  if (token.pid != 0 && token.fd >= 0) close(token.fd);
  token.pid = getpid();
  token.token.clear();
  token.path.clear();
  token.fd = -1;
  std::string locks = LockDirectory(nullptr);
  if (locks.empty()) return {};
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string candidate = RandomToken();
    std::string path = JoinPath(locks, OwnerFileName(candidate));
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return {};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      unlink(path.c_str());
      return {};
    }
    static const bool registered = std::atexit(RemoveOwnerFile) == 0;
    (void)registered;
    token.token = candidate;
    token.path = path;
    token.fd = fd;
    return token.token;
  }
  return {};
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
