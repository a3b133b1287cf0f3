/*
 * Runs the disk guard as one coroutine that takes verdict messages from a channel and handles them
 * in turn. Spawning ties the parts together: the collector's half holds the channel and the
 * request queue, the other half the stop signal and the end flag. The loop ends on a stop or when
 * the collector's half is destroyed.
 */
#include "qel_executor/collector/disk_guard/task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "collector/disk_guard/stop_race.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::disk_guard::task {

namespace asio = boost::asio;

// Closing the sender is what ends the loop in run. The pointers are tested because a half that was
// moved from holds none and must not close what its successor uses.
RunnerHalf::~RunnerHalf() {
  if (verdicts_) verdicts_->close_sender();
  if (requests_) requests_->close();
}

asio::awaitable<void> run(std::shared_ptr<VerdictChannel> verdicts, GuardState state, std::shared_ptr<GuardEnvironment> env,
                          std::shared_ptr<StopSignal> stop, std::shared_ptr<const qel_platform::Clock> clock) {
  qel_observability::info("qel::collector::disk_guard", "disk guard started");
  for (;;) {
    // Two layers of optional: an empty outer one means stop, an empty inner one means that the
    // sending side is closed.
    auto received = co_await unless_stopped(*stop, verdicts->receive());
    if (!received) break;
    if (!*received) {
      qel_observability::info("qel::collector::disk_guard", "disk guard stopped: collector gone");
      break;
    }
    // Awaited before the next receive, so messages are not handled in parallel and the state needs
    // no lock. The time is read when handling starts, not when the message was sent.
    co_await handle_message(state, *env, *stop, std::move(**received), qel_platform::unix_seconds(*clock));
  }
  verdicts->close_receiver();
}

GuardHandle spawn(asio::any_io_executor executor, live::LiveDeps deps, bool is_service,
                  std::shared_ptr<const qel_platform::Clock> clock) {
  auto verdicts = std::make_shared<VerdictChannel>(executor);
  auto requests = std::make_shared<RequestQueue>();
  auto stop = std::make_shared<StopSignal>(executor);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // Has to be set before deps is moved into Live, so that the guard pushes into the same queue the
  // collector's half holds.
  deps.requests = requests;
  // Servers of its own, each call cut at 45 s, so an action never waits on
  // a process that the collector's other jobs keep busy.
  deps.launcher = deps.launcher.clone_with_fresh_cache();
  deps.launcher.call_timeout_override = std::chrono::seconds(45);
  GuardState state;
  state.is_service = is_service;
  auto env = std::make_shared<live::Live>(std::move(deps));
  // The handler also runs when the coroutine ends by an exception, so the flag is set either way.
  asio::co_spawn(executor, run(verdicts, std::move(state), std::move(env), stop, std::move(clock)),
                 [ended](std::exception_ptr) { ended->store(true); });
  return GuardHandle{RunnerHalf{verdicts, requests}, StopHalf{stop, ended}};
}

}  // namespace qel_executor::collector::disk_guard::task
