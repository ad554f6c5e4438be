// Who staged a file: each process that stages marks its staged names with a
// token of its own, and holds a lock on the token's file while it lives.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/held_directory.h"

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

/// Notes in this process's owner file, once a directory, that it stages into
/// the held directory `directory_fd`: its device, inode and path, so that
/// once this process has ended another can find what it left there. Called
/// before the first file is staged there.
void NoteStagingDirectory(int directory_fd);

/// Removes the staged copies of ended runs of ours in `directory`: regular
/// files of the staging name's exact pattern, owned by this user, with no
/// other name, whose token is `token` or, where `token` is empty, a token
/// whose owner has ended. The count removed.
std::size_t RemoveEndedCopies(const HeldDirectory& directory, std::string_view token);

/// For each owner file of an ended run of ours, while holding it locked:
/// removes that run's staged copies in each directory it noted that this
/// process holds the run lock for, takes those directories off the file,
/// and removes the file once none is left. A directory that is gone, or
/// another one now at its path, holds none of them; one that cannot be
/// looked into (a file system not mounted now) stays on the file.
void RemoveEndedStagingOwners();

}  // namespace platform
