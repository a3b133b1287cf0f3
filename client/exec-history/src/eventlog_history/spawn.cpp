/*
 * Starts the background task of event log history and keeps its rounds going. After a first delay
 * it opens the store, trying again every interval until that works, and then loops: skip if the
 * service owns the store, wait briefly if the gate postpones heavy work, else run a round on the
 * blocking executor. The task's state lives in one shared object held by the completion handler,
 * and the caller gets a handle around the cancellation signal.
 */
#include "qel_exec_history/eventlog_history/spawn.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_history::eventlog_history {

namespace asio = boost::asio;
namespace log = qel_observability;

namespace {

constexpr std::int64_t kHeartbeatAge = 90;

// Passes the task's settings without moving them, because a failed attempt is repeated with the
// same ones. The runner is set only on success.
bool open_runner(EventlogTask& t) {
  auto runner = EventlogRunner::open(t.store_path, t.store_config, t.adapter, t.config,
                                     {.clock = t.services.clock, .timer = t.services.timer, .zone = t.zone});
  if (!runner) {
    log::warn(kTarget, "eventlog history: metrics store not opened; retrying next round",
              {{"path", t.store_path.string()}, {"error", qel_metrics_store::to_string(runner.error())}});
    return false;
  }
  t.runner.emplace(std::move(*runner));
  return true;
}

}  // namespace

// The loop has no normal end; it stops by cancellation or an exception. The task is taken by
// reference, so the one who spawns it must keep it alive.
asio::awaitable<void> run_round_loop(EventlogTask& t) {
  qel_exec_proto::Timer& timer = *t.services.timer;
  co_await timer.sleep_for(t.config.initial_delay);
  while (!open_runner(t)) co_await timer.sleep_for(t.config.interval);
  const bool is_service = t.store_config.role == qel_metrics_store::WriterRole::Service;
  for (;;) {
    const std::int64_t now = qel_platform::unix_seconds(*t.services.clock);
    // Asked anew before each round, since the service may start or stop while this task sleeps.
    if (qel_metrics_store::single_writer::service_owns_store(t.runner->store, is_service, now, kHeartbeatAge, t.version)) {
      log::info(kTarget, "eventlog history: service heartbeat is fresh; round skipped");
    } else if (t.config.gate.postpone_heavy_round("eventlog_history")) {
      // Waits the interval or 300 s, whichever is shorter: an hourly task asks again after five
      // minutes, a one-minute task after one. The continue skips the full sleep below.
      co_await timer.sleep_for(std::min<std::chrono::nanoseconds>(t.config.interval, std::chrono::seconds(300)));
      continue;
    } else {
      // Calling the coroutine only creates it; it starts when spawned on the blocking executor.
      // Waiting for it here keeps rounds from overlapping.
      auto round = runner::round(*t.runner, now);
      co_await asio::co_spawn(t.services.blocking, std::move(round), asio::use_awaitable);
    }
    co_await timer.sleep_for(t.config.interval);
  }
}

// Empty means history is disabled in the config and nothing was started.
std::optional<TaskHandle> spawn(std::filesystem::path store_path, qel_metrics_store::StoreConfig store_config,
                                std::shared_ptr<TimelineAdapter> adapter, EventlogHistoryConfig config,
                                std::string version, TaskServices services) {
  if (!config.enabled) {
    log::info(kTarget, "eventlog history disabled by config; not spawning");
    return std::nullopt;
  }
  log::info(kTarget, "eventlog history spawned",
            {{"initial_delay_secs", seconds_of(config.initial_delay)},
             {"interval_secs", seconds_of(config.interval)},
             {"path", store_path.string()}});
  // Copied before services is moved into the task below, as co_spawn still needs it.
  auto runtime = services.runtime;
  auto task = std::make_shared<EventlogTask>(EventlogTask{std::move(store_path), std::move(store_config),
                                                          std::move(adapter), std::move(config), std::move(version),
                                                          std::move(services), qel_exec_core::machine_zone(), std::nullopt});
  // Shared by the handle and the completion handler, because the signal must outlive the slot
  // bound to the coroutine.
  auto signal = std::make_shared<asio::cancellation_signal>();
  // The completion holds the task's state for as long as its body may run.
  asio::co_spawn(runtime, run_round_loop(*task),
                 asio::bind_cancellation_slot(signal->slot(), [task, signal](const std::exception_ptr&) {}));
  return TaskHandle(signal);
}

}  // namespace qel_exec_history::eventlog_history
