// How the process's heap gives memory back to the system.
#pragma once

#include <cstdint>

namespace qel_platform {

// Every large block goes back to the system as soon as it is freed. Without
// this the C library's heap on Linux raises its threshold for such blocks
// after the first is freed and then keeps later ones resident, so that a
// peer which sends a few large messages once leaves the program that much
// larger for good. Call it once, at start.
void return_large_blocks_when_freed();

// One heap for all threads. With one per thread, what one thread frees of
// another's blocks (a result read on one, masked and sent on others) stands
// free in the heap of the thread that took it, unused by the rest: masking a
// large result then kept taking new memory beside as much left free. Call it
// once, at start, before any thread is started.
void share_one_heap();

// Hands the heap's free pages back to the system once work of `bytes` (a
// result, a frame) is over, when that is large enough to have left many
// small blocks free but resident; true when it did.
bool give_back_after(std::uint64_t bytes);

}  // namespace qel_platform
