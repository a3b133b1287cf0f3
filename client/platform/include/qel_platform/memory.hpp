// How the process's heap gives memory back to the system.
#pragma once

namespace qel_platform {

// Every large block goes back to the system as soon as it is freed. Without
// this the C library's heap on Linux raises its threshold for such blocks
// after the first is freed and then keeps later ones resident, so that a
// peer which sends a few large messages once leaves the program that much
// larger for good. Call it once, at start.
void return_large_blocks_when_freed();

}  // namespace qel_platform
