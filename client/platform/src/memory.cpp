#include "qel_platform/memory.hpp"

#include <malloc.h>

namespace qel_platform {

namespace {

// Below this, blocks come from the heap, whose freed space is reused.
constexpr int kLargeBlockBytes = 1 << 20;

}  // namespace

// A threshold set by hand is never raised again by the C library.
void return_large_blocks_when_freed() { mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes); }

void share_one_heap() { mallopt(M_ARENA_MAX, 1); }

void give_back_free_memory() { malloc_trim(0); }

}  // namespace qel_platform
