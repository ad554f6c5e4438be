#pragma once

// Copy hooks that make a file copy misbehave on purpose, so that tests can
// show what an interrupted copy leaves behind. The calls below set the one
// set of hooks that CopyFaults() gives to the copies under test; a test that
// changes a setting puts it back when done.

#include "platform/copy_hooks.h"

namespace platform {

/// The hooks the calls below set, to be given to a copier or a copy.
CopyHooks& CopyFaults();

/// From now on a copy fails, as a failed write would, once `bytes` bytes of
/// data have reached its temporary file; a negative value turns this off.
void InjectCopyWriteFailureAfter(long bytes);

/// From now on a copy stops for good once `bytes` bytes of data have reached
/// its temporary file (the process only waits to be killed); negative: off.
void InjectCopyStallAfter(long bytes);

/// Copies use plain read and write, never the kernel's copy_file_range.
void DisableCopyFastPath(bool disable);

/// From now on a commit's rename over a target named `name` (its last path
/// component) fails as a failed rename would; an empty name turns this off.
void InjectCommitRenameFailure(const char* name);

/// From now on a commit stops for good once it has renamed `renames` staged
/// files over their targets (the process only waits to be killed); negative:
/// off.
void InjectCommitStallAfter(long renames);

}  // namespace platform
