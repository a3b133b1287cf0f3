// A clock that moves only when a test moves it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "qel_platform/clock.hpp"

namespace qel_platform::testing {

class FakeClock final : public Clock {
 public:
  // Starts at 2024-01-01T00:00:00Z on the wall clock and at an arbitrary
  // steady point, so code under test never sees the epoch by accident.
  FakeClock() : FakeClock(std::chrono::system_clock::time_point{std::chrono::seconds{1704067200}}) {}
  explicit FakeClock(std::chrono::system_clock::time_point start) : system_(start) {}

  std::chrono::system_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return system_;
  }

  std::chrono::steady_clock::time_point steady_now() const override {
    std::lock_guard lock(mutex_);
    return steady_;
  }

  // Sets the wall clock only; the steady clock never jumps.
  void set(std::chrono::system_clock::time_point t) {
    std::lock_guard lock(mutex_);
    system_ = t;
  }

  void set_unix_seconds(std::int64_t seconds) {
    set(std::chrono::system_clock::time_point{std::chrono::seconds{seconds}});
  }

  // Moves both clocks forward by the same amount.
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  }

  // Moves only the steady clock, as when the wall clock is held still.
  void advance_steady(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point system_;
  std::chrono::steady_clock::time_point steady_{std::chrono::hours{1000}};
};

}  // namespace qel_platform::testing
