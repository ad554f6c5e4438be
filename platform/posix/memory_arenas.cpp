// Few allocator heaps for many worker threads.
#include "platform/memory_arenas.h"

#include <malloc.h>

namespace platform {

namespace {

// The listing's and the copier's workers free what the run's thread made
// and the other way round: two heaps for all hold a run in far less memory
// than a heap a thread; one alone makes the copier's workers wait for it.
constexpr int kArenas = 2;

}  // namespace

void HoldFewMemoryArenas() { mallopt(M_ARENA_MAX, kArenas); }

}  // namespace platform
