// The directory of this user's own where runs keep their lock files, so that
// no other user can open, hold or replace them.
#pragma once

#include <string>

namespace platform {

/// The lock directory, made (mode 0700) when missing. Every process of one
/// user finds the same one, whatever its environment (a desktop session,
/// cron, sudo -u, ssh without a login session, a system service), because it
/// is told by the user database and the file system alone, never by
/// XDG_RUNTIME_DIR, HOME or TMPDIR; two runs that agree on it exclude each
/// other. In this order, the first that is a real directory of this user's
/// that nobody else may write into:
///   1. ~/.local/state/velmar/locks below the home the user database gives;
///   2. /run/user/UID/velmar-locks, where /run/user/UID is this user's;
///   3. /tmp/velmar-locks-UID, or where another user has taken that name,
///      the first (in name order) of this user's private
///      /tmp/velmar-locks-UID-XXXXXX, made fresh when there is none.
/// The third is shared by all of this user's runs too, except for two runs
/// that both find none and make one each at the same moment. Empty, with
/// the reasons in `err`, when none can be had.
std::string LockDirectory(std::string* err);

}  // namespace platform
