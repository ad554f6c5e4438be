// Who staged a file: each process that stages marks its staged names with a
// token of its own, and holds a lock on the token's file while it lives.
#pragma once

#include <string>
#include <string_view>

namespace platform {

/// Eight hexadecimal digits that begin every name this process stages, with
/// its owner file "staging-TOKEN.owner" in the lock directory made and locked
/// on the first call; empty when there is no lock directory to make it in
/// (the names are then all random, and never taken for ours).
std::string StagingToken();

enum class StagedOwner {
  kNotOurs,  ///< no run of this user's staged it: a file like any other
  kLive,     ///< staged by a run of ours that still runs (this one, too)
  kDead,     ///< staged by a run of ours that has ended: a leftover
};

/// Whose staged file `name` is, told by its token's owner file.
StagedOwner OwnerOfStaged(std::string_view name);

}  // namespace platform
