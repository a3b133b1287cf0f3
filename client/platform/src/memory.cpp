#include "qel_platform/memory.hpp"

#include <malloc.h>

namespace qel_platform {

namespace {

// Below this, blocks come from the heap, whose freed space is reused.
constexpr int kLargeBlockBytes = 1 << 20;
// Work this large leaves enough freed memory to be worth handing back.
constexpr std::uint64_t kGiveBackFrom = std::uint64_t{1} << 20;

}  // namespace

// A threshold set by hand is never raised again by the C library.
void return_large_blocks_when_freed() { mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes); }

void share_one_heap() { mallopt(M_ARENA_MAX, 1); }

bool give_back_after(std::uint64_t bytes) {
  if (bytes < kGiveBackFrom) return false;
  malloc_trim(0);
  return true;
}

}  // namespace qel_platform
