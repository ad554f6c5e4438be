#pragma once

// Another local user holding an flock, as an attacker on the same machine
// would: started through setpriv as the user nobody (65534).

#include <sys/types.h>

#include <string>

class OtherUserLock {
 public:
  /// Whether a second user can be acted as here; if not, `why` says why.
  static bool Available(std::string* why);

  /// Has the other user open `path` (made when missing, by them) and hold an
  /// exclusive flock on it; held() tells whether that happened.
  explicit OtherUserLock(const std::string& path);
  ~OtherUserLock();
  OtherUserLock(const OtherUserLock&) = delete;
  OtherUserLock& operator=(const OtherUserLock&) = delete;

  /// The other user's lock is there: our own try to lock `path` is refused.
  bool held() const { return held_; }

 private:
  pid_t group_ = -1;
  bool held_ = false;
};
