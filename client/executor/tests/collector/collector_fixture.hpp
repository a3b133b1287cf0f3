// What the collector tests share: a folder of their own and a pacer whose
// waits move a fake clock instead of sleeping.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qel_executor/collector/runner/pacer.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_executor::collector::testing {

using qel_platform::testing::TempDir;

// Every wait returns at once: the clock moves by the wait's length, and
// `on_wait` may send the stop message (it sees the clock before the move).
class FakePacer final : public runner::Pacer {
 public:
  FakePacer() : clock_(std::make_shared<qel_platform::testing::FakeClock>()) {}

  const qel_platform::Clock& clock() const override { return *clock_; }
  std::shared_ptr<const qel_platform::Clock> shared_clock() const override { return clock_; }

  runner::StopWait wait(runner::StopReceiver& stop, std::chrono::nanoseconds limit) override {
    if (on_wait) on_wait(limit);
    if (hold_waits) return stop.wait();
    if (const auto now = stop.poll(); now == runner::StopWait::Stop) return now;
    record(limit, waits_);
    clock_->advance(limit);
    return stop.poll();
  }

  void sleep(std::chrono::nanoseconds length) override {
    record(length, sleeps_);
    clock_->advance(length);
  }

  qel_platform::testing::FakeClock& fake() { return *clock_; }
  std::vector<std::chrono::nanoseconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  std::function<void(std::chrono::nanoseconds)> on_wait;
  // Waits block until the stop message, for threads a test lets idle.
  std::atomic<bool> hold_waits = false;

 private:
  void record(std::chrono::nanoseconds d, std::vector<std::chrono::nanoseconds>& into) {
    std::lock_guard lock(mutex_);
    into.push_back(d);
  }
  std::shared_ptr<qel_platform::testing::FakeClock> clock_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::nanoseconds> waits_;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace qel_executor::collector::testing
