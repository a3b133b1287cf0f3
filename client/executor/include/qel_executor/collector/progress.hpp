// The collector loop's progress mark: whole seconds on a process-wide
// monotonic clock, stored by the loop at every step and read by the
// collector program's watchdog. Process-wide because the watchdog thread and
// the loop meet nowhere else.
#pragma once

#include <atomic>
#include <cstdint>

namespace qel_executor::collector::progress {

// Whole seconds since the clock's origin, which the first call anywhere sets.
std::uint64_t progress_clock_reading();

std::atomic<std::uint64_t>& collector_progress_mark();

// Stores the current reading into the mark.
void mark_progress();

}  // namespace qel_executor::collector::progress
