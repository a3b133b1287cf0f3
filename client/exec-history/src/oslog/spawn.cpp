/*
 * Starts the periodic reading of the system logs. The entry function gives up, with a log line and
 * an empty result, when the config is off, no source is given or the built-in dictionary does not
 * parse. Otherwise it gathers what a round needs into one shared task and launches a coroutine
 * that waits, has a round run on the blocking pool and waits again. The returned handle shares the
 * cancellation signal bound to that coroutine.
 */
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>

#include <thread>

#include "qel_exec_history/oslog/cron.hpp"
#include "qel_exec_proto/blocking.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::oslog::cron {

namespace asio = boost::asio;
namespace log = qel_observability;

namespace {

constexpr std::string_view kSpawnTarget = "qel::oslog";

// Drops the fraction: 1.9 s is logged as 1, half a second as 0.
std::int64_t whole_seconds(std::chrono::nanoseconds d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// Both pointers are borrowed, so what they point to must outlive the coroutine.
asio::awaitable<void> run(OslogTask* task, const TaskServices* services) {
  co_await services->timer->sleep_for(task->config.initial_delay);
  for (;;) {
    // Reads of the channels and store writes block; they run on the pool.
    co_await qel_exec_proto::run_blocking(services->blocking, [task] { round(*task); });
    // The interval counts from the end of a round: with 60 s set, a round of 5 s puts the next
    // start 65 s after its own.
    co_await services->timer->sleep_for(task->config.interval);
  }
}

}  // namespace

std::optional<TaskHandle> spawn(std::filesystem::path store_path, OslogCronConfig config, std::string version,
                                std::vector<std::unique_ptr<OsLogSource>> sources, TaskServices services) {
  if (!config.enabled) {
    log::info(kSpawnTarget, "oslog cron disabled by config; not spawning");
    return std::nullopt;
  }
  if (sources.empty()) {
    log::info(kSpawnTarget, "oslog cron: no system log source on this platform; not spawning");
    return std::nullopt;
  }
  auto dictionary = parse_dictionary(builtin_dictionary());
  if (!dictionary) {
    log::error(kSpawnTarget, "oslog cron: built-in dictionary is broken; not spawning", {{"error", dictionary.error()}});
    return std::nullopt;
  }
  std::string names;
  // Must run before the sources are moved into the task; channels "System" and "Application" give
  // "System, Application".
  for (const auto& s : sources) names += (names.empty() ? "" : ", ") + s->channel();
  log::info(kSpawnTarget, "oslog cron spawned",
            {{"initial_delay_secs", whole_seconds(config.initial_delay)},
             {"interval_secs", whole_seconds(config.interval)},
             {"sources", names}});
  auto task = std::make_shared<OslogTask>(OslogTask{
      .store_path = std::move(store_path),
      .version = std::move(version),
      .sources = std::move(sources),
      .dictionary = std::move(*dictionary),
      .config = config,
      .clock = services.clock,
      // The round runs on the pool for blocking work, where a pause holds no runtime thread.
      .pause = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); },
      .store = std::nullopt,
  });
  auto signal = std::make_shared<asio::cancellation_signal>();
  // Moved only now, because the task above still had to read the clock from services.
  auto held = std::make_shared<TaskServices>(std::move(services));
  // The completion holds the task's state for as long as its body may run.
  asio::co_spawn(held->runtime, run(task.get(), held.get()),
                 asio::bind_cancellation_slot(signal->slot(), [task, held, signal](const std::exception_ptr&) {}));
  return TaskHandle(signal);
}

}  // namespace qel_exec_history::oslog::cron
