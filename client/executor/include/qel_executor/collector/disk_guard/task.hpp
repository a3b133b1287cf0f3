// The disk guard task and its handle: the runner's half (verdicts in,
// requests out) and the stop's half.
#pragma once

#include <atomic>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "qel_executor/collector/disk_guard/guard.hpp"
#include "qel_executor/collector/disk_guard/live.hpp"
#include "qel_platform/clock.hpp"

namespace qel_executor::collector::disk_guard::task {

// Held by the collector thread; dropping it tells the guard that the
// collector is gone and refuses the guard's later requests.
class RunnerHalf {
 public:
  RunnerHalf(std::shared_ptr<VerdictChannel> verdicts, std::shared_ptr<RequestQueue> requests)
      : verdicts_(std::move(verdicts)), requests_(std::move(requests)) {}
  RunnerHalf(RunnerHalf&&) noexcept = default;
  RunnerHalf& operator=(RunnerHalf&&) noexcept = default;
  ~RunnerHalf();

  // False once the guard has ended.
  bool send(GuardMessage message) const { return verdicts_->send(std::move(message)); }
  std::vector<GuardRequest> take_requests() const { return requests_->take_all(); }

 private:
  std::shared_ptr<VerdictChannel> verdicts_;
  std::shared_ptr<RequestQueue> requests_;
};

struct StopHalf {
  std::shared_ptr<StopSignal> stop;
  std::shared_ptr<std::atomic<bool>> ended;  // set as the task ends
};

struct GuardHandle {
  RunnerHalf runner;
  StopHalf stop;
};

// The loop: one message at a time until the stop or the runner's end.
boost::asio::awaitable<void> run(std::shared_ptr<VerdictChannel> verdicts, GuardState state,
                                 std::shared_ptr<GuardEnvironment> env, std::shared_ptr<StopSignal> stop,
                                 std::shared_ptr<const qel_platform::Clock> clock);

// `deps.requests` and the guard's own launcher copy are made here; the rest
// comes from the service.
GuardHandle spawn(boost::asio::any_io_executor executor, live::LiveDeps deps, bool is_service,
                  std::shared_ptr<const qel_platform::Clock> clock);

}  // namespace qel_executor::collector::disk_guard::task
