// How many heaps the allocator keeps for the process's threads.
#pragma once

namespace platform {

/// Has the allocator share a few heaps among all threads (mallopt
/// M_ARENA_MAX), as a program with many short-lived workers asks at its
/// start: each worker's heap of its own keeps the memory it freed.
void HoldFewMemoryArenas();

}  // namespace platform
