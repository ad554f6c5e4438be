// Few allocator heaps for many worker threads.
#include "platform/memory_arenas.h"

#include <malloc.h>

namespace platform {

namespace {

// The listing's and the copier's workers free what the run's thread made
// and the other way round: one heap for all holds a run in far less memory
// than a heap a thread, and no slower, the threads' caches of small blocks
// taking most calls without the heap's lock.
constexpr int kArenas = 1;

}  // namespace

void HoldFewMemoryArenas() { mallopt(M_ARENA_MAX, kArenas); }

}  // namespace platform
