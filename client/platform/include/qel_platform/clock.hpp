// Time sources. Code that waits or expires takes a Clock from its caller so
// that tests can move time instead of sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace qel_platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time, 100 ns resolution or better.
  virtual std::chrono::system_clock::time_point now() const = 0;
  // Monotonic time for measuring durations.
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

// The operating system's clocks.
std::shared_ptr<Clock> system_clock();

// Whole seconds since 1970-01-01T00:00:00Z, fraction dropped; a clock set
// before 1970 counts as second 0.
std::int64_t unix_seconds(const Clock& clock);

}  // namespace qel_platform
