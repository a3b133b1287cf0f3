/*
 * Runs the operations history as one endless coroutine that alternates rounds with waits. spawn
 * moves its arguments into a shared task state and starts the loop, which opens the runner, skips
 * the round while a service owns the store, and otherwise awaits round. The runner carries the
 * outcome of a round into the next wait: its flags pick the length, and the requests it remembers
 * decide whether a new one cuts the wait short.
 */
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>

#include "qel_exec_history/ops_history/compact_request.hpp"
#include "qel_exec_history/ops_history/meta.hpp"
#include "qel_exec_history/ops_history/round.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_observability/log.hpp"

// g++ 12 takes the frames that Asio's recycling allocator gives the
// coroutines here for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qel_exec_history::ops_history {

namespace asio = boost::asio;
namespace log = qel_observability;

namespace {

constexpr std::string_view kSpawnTarget = "qel::ops_history";
constexpr auto kShortSleep = std::chrono::seconds(120);
constexpr auto kWaitStep = std::chrono::seconds(2);

struct Task {
  std::filesystem::path store_path;
  qel_metrics_store::StoreConfig store_config;
  std::shared_ptr<OpsSource> source;
  OpsHistoryConfig config;
  std::string version;
  TaskServices services;
  std::optional<OpsRunner> runner;
};

void open_runner(Task& t) {
  t.runner = OpsRunner::open(t.store_path, t.store_config, t.source, t.config, t.version, t.services.clock,
                             t.services.timer);
}

bool owned_by_service(OpsRunner& runner) {
  return qel_metrics_store::single_writer::service_owns_store(
      runner.store, runner.store.config().role == qel_metrics_store::WriterRole::Service, runner.now(), 90,
      runner.version);
}

// A request the round has not seen yet ends the wait.
bool new_request(OpsRunner& runner) {
  // Two levels of optional are unwrapped here. With either one empty, or with a different value
  // inside, the stored request counts as new; an equal one does not, so a request that is still
  // pending cannot cut wait after wait.
  if (const auto request = runner::read_retry_request(runner.store)) {
    if (!runner.retry_request || !*runner.retry_request || **runner.retry_request != *request) return true;
  }
  return runner::compact::read_request(runner.store, runner.compact_request);
}

asio::awaitable<void> run(Task* t) {
  open_runner(*t);
  auto& timer = *t->services.timer;
  co_await wait_between_rounds(t->config.initial_delay, t->runner ? &*t->runner : nullptr, timer);
  for (;;) {
    if (!t->runner) open_runner(*t);
    if (!t->runner) {
      // There is no open store to look for requests in, so this wait gets a null runner and runs
      // its full length before the next attempt to open.
      co_await wait_between_rounds(t->config.interval, nullptr, timer);
      continue;
    }
    auto& runner = *t->runner;
    const std::int64_t now = runner.now();
    if (owned_by_service(runner)) {
      log::info(kSpawnTarget, "ops history: service heartbeat is fresh; round skipped");
      co_await wait_between_rounds(t->config.interval, &runner, timer);
      continue;
    }
    co_await round(runner, now);
    // A pending retry request that ended busy brings the next round after 120 seconds instead of
    // the full interval.
    const bool short_wait = runner.short_sleep || (runner.retry_request && *runner.retry_request && runner.retry_busy);
    co_await wait_between_rounds(short_wait ? nanoseconds(kShortSleep) : t->config.interval, &runner, timer);
  }
}

}  // namespace

asio::awaitable<void> wait_between_rounds(nanoseconds duration, OpsRunner* runner, qel_exec_proto::Timer& timer) {
  const auto deadline = timer.now() + duration;
  while (timer.now() < deadline) {
    // Requests do not end the wait while a service owns the store: the loop in run would skip the
    // round and come straight back here, spinning without a pause.
    if (runner != nullptr && !owned_by_service(*runner) && new_request(*runner)) co_return;
    // Sleeps in steps of two seconds, the last one cut to the deadline: a wait of 5 seconds wakes
    // at 2, 4 and 5.
    co_await timer.wait_until(std::min(deadline, timer.now() + kWaitStep));
  }
}

std::optional<TaskHandle> spawn(std::filesystem::path store_path, qel_metrics_store::StoreConfig store_config,
                                std::shared_ptr<OpsSource> source, OpsHistoryConfig config, std::string version,
                                TaskServices services) {
  if (!config.enabled) {
    log::info(kSpawnTarget, "ops history (operations parsing) is disabled by setting; not spawning");
    return std::nullopt;
  }
  log::info(kSpawnTarget, "ops history spawned",
            {{"initial_delay_secs", whole_seconds(config.initial_delay)},
             {"interval_secs", whole_seconds(config.interval)},
             {"path", store_path.string()}});
  // Copied before services is moved into the task, because co_spawn still needs the runtime.
  auto runtime = services.runtime;
  auto task = std::make_shared<Task>(Task{std::move(store_path), std::move(store_config), std::move(source),
                                          std::move(config), std::move(version), std::move(services), std::nullopt});
  auto signal = std::make_shared<asio::cancellation_signal>();
  // The completion holds the task's state for as long as its body may run.
  asio::co_spawn(runtime, run(task.get()), asio::bind_cancellation_slot(signal->slot(), [task, signal](const std::exception_ptr&) {}));
  return TaskHandle(signal);
}

}  // namespace qel_exec_history::ops_history

#pragma GCC diagnostic pop
