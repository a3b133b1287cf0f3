// Time as the collector's threads see it: the clock they read and the waits
// they make. Tests hand in a pacer whose waits move a fake clock.
#pragma once

#include <chrono>
#include <memory>

#include "qel_executor/collector/runner/stop_channel.hpp"
#include "qel_platform/clock.hpp"

namespace qel_executor::collector::runner {

class Pacer {
 public:
  virtual ~Pacer() = default;
  virtual const qel_platform::Clock& clock() const = 0;
  virtual std::shared_ptr<const qel_platform::Clock> shared_clock() const = 0;
  // Waits on the stop channel for at most `limit`.
  virtual StopWait wait(StopReceiver& stop, std::chrono::nanoseconds limit) = 0;
  virtual void sleep(std::chrono::nanoseconds length) = 0;

  // A wait on the stop channel; a closed channel turns it into a plain sleep
  // of the same length, so an unsupervised thread keeps its pace.
  bool stopped_during(StopReceiver& stop, std::chrono::nanoseconds limit);
};

// The operating system's clocks and real waits.
std::shared_ptr<Pacer> system_pacer();

}  // namespace qel_executor::collector::runner
