/*
 * Lets the runner pass time while listening for a stop message, with the real clock and thread
 * sleep behind an interface.
 */
#include "qel_executor/collector/runner/pacer.hpp"

#include <thread>

namespace qel_executor::collector::runner {
namespace {

class SystemPacer final : public Pacer {
 public:
  SystemPacer() : clock_(qel_platform::system_clock()) {}
  const qel_platform::Clock& clock() const override { return *clock_; }
  std::shared_ptr<const qel_platform::Clock> shared_clock() const override { return clock_; }
  StopWait wait(StopReceiver& stop, std::chrono::nanoseconds limit) override { return stop.wait_for(limit); }
  void sleep(std::chrono::nanoseconds length) override { std::this_thread::sleep_for(length); }

 private:
  std::shared_ptr<qel_platform::Clock> clock_;
};

}  // namespace

bool Pacer::stopped_during(StopReceiver& stop, std::chrono::nanoseconds limit) {
  switch (wait(stop, limit)) {
    case StopWait::Stop:
      return true;
    case StopWait::Closed:
      // A closed channel ends the wait at once, so the time is slept here instead; without it a
      // caller looping on this method would spin. The result is false because losing the sender is
      // no request to stop.
      sleep(limit);
      return false;
    case StopWait::TimedOut:
      return false;
  }
  return false;
}

std::shared_ptr<Pacer> system_pacer() { return std::make_shared<SystemPacer>(); }

}  // namespace qel_executor::collector::runner
