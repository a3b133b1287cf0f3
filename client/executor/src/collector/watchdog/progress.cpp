#include "qel_executor/collector/progress.hpp"

#include <chrono>

namespace qel_executor::collector::progress {

std::uint64_t progress_clock_reading() {
  // A function-local static is initialised exactly once across threads.
  static const auto origin = std::chrono::steady_clock::now();
  const auto elapsed = std::chrono::steady_clock::now() - origin;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

std::atomic<std::uint64_t>& collector_progress_mark() {
  static std::atomic<std::uint64_t> mark{0};
  return mark;
}

void mark_progress() { collector_progress_mark().store(progress_clock_reading(), std::memory_order_relaxed); }

}  // namespace qel_executor::collector::progress
