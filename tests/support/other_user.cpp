/*
 * Forks a child that becomes another user through setpriv and holds an flock by way of the flock
 * program, until the destructor kills it. The constructor learns that the lock is in place by
 * trying to take it itself.
 */
#include "tests/support/other_user.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

constexpr const char* kOtherUid = "--reuid=65534";
constexpr const char* kOtherGid = "--regid=65534";

/// Whether someone else holds an flock on `path`: ours is refused.
bool LockedByAnother(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // If the try succeeds, the close below gives the lock straight back.
  bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return busy;
}

}  // namespace

bool OtherUserLock::Available(std::string* why) {
  if (geteuid() != 0) {
    *why = "not root, so no second user can be acted as";
    return false;
  }
  if (access("/usr/bin/setpriv", X_OK) != 0 || access("/usr/bin/flock", X_OK) != 0) {
    *why = "setpriv or flock is missing";
    return false;
  }
  return true;
}

OtherUserLock::OtherUserLock(const std::string& path) {
  pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    setpgid(0, 0);
    execl("/usr/bin/setpriv", "setpriv", kOtherUid, kOtherGid, "--clear-groups", "--",
          "/usr/bin/flock", "-n", "-o", path.c_str(), "/bin/sleep", "600", nullptr);
    _exit(127);
  }
  // Set by parent and child alike, so the group exists whichever of them runs first.
  setpgid(child, child);
  group_ = child;
  // Waits for the other user's lock to be in place, or for them to give up.
  for (int i = 0; i < 2000 && !held_; ++i) {
    held_ = LockedByAnother(path);
    if (held_) break;
    if (waitpid(child, nullptr, WNOHANG) == child) {
      group_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

OtherUserLock::~OtherUserLock() {
  if (group_ <= 0) return;
  // The negative id reaches the whole group, sleep included.
  kill(-group_, SIGKILL);
  waitpid(group_, nullptr, 0);
}
