// The directory of this user's own where runs keep their lock files, so that
// no other user can open, hold or replace them.
#pragma once

#include <string>

namespace platform {

/// The lock directory, made (mode 0700) when missing: $XDG_RUNTIME_DIR/
/// velmar-locks, else ~/.local/state/velmar/locks below the home that the
/// user database gives, else $TMPDIR (or /tmp)/velmar-locks-UID. Each is
/// taken only when it is a real directory of this user's that nobody else
/// may enter; empty, with the reasons in `err`, when none is.
std::string LockDirectory(std::string* err);

}  // namespace platform
