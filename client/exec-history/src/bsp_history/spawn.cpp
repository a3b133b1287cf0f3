/*
 * Runs the rounds as a background coroutine that waits an initial delay and then loops, sleeping
 * the interval after each pass. The store is opened inside the loop, not at spawn, so a failed
 * open only costs one pass. Work that may block goes to a separate pool, while the list of
 * infobases is awaited beforehand, because the round itself is synchronous.
 */
#include "qel_exec_history/bsp_history/spawn.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>

#include <thread>

#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_core/profile_mcp/snapshot.hpp"
#include "qel_exec_history/ops_history/source.hpp"
#include "qel_exec_proto/blocking.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_history::bsp_history {

namespace asio = boost::asio;
namespace log = qel_observability;

namespace {

constexpr std::string_view kTarget = "qel::bsp_history";
constexpr std::int64_t kHeartbeatAge = 90;

std::int64_t whole_seconds(std::chrono::nanoseconds d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// Holds everything the loop uses. The loop has only a raw pointer to it; the completion handler
// owns it through a shared pointer.
struct Task {
  std::filesystem::path store_path;
  qel_metrics_store::StoreConfig store_config;
  AsyncInfobaseSource infobases;
  BspHistoryConfig config;
  std::string version;
  TaskServices services;
  // Empty until the store has been opened once, then kept, so that known users, parsed files and
  // failed reads last from one round to the next.
  std::optional<BspRunner> runner;
};

// On failure the runner stays empty, which makes the loop call this again after the next interval.
bool build_runner(Task& t) {
  auto store = qel_metrics_store::MetricsStore::open(t.store_path, t.store_config, t.services.clock);
  if (!store) {
    log::warn(kTarget, "bsp history: metrics store not opened; retrying next round",
              {{"path", t.store_path.string()}, {"error", to_string(store.error())}});
    return false;
  }
  t.runner.emplace(BspRunner{
      .store = std::move(*store),
      .config = t.config,
      .infobases = {},
      .clock = t.services.clock,
      // The round runs on the pool for blocking work, where a pause holds no runtime thread.
      .pause = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); },
      .reader_state = {.max_file_bytes = t.config.max_file_bytes, .truncated_wait = t.config.truncated_wait},
      .users = hours::ActiveUserRegister(*t.services.random),
      .parsed_files = {},
  });
  return true;
}

asio::awaitable<void> run_round_loop(Task* t) {
  co_await t->services.timer->sleep_for(t->config.initial_delay);
  for (;;) {
    if (t->runner || build_runner(*t)) {
      const std::int64_t now = qel_platform::unix_seconds(*t->services.clock);
      // Asked anew on every pass, so a skipped round does not end the task: work resumes on a
      // later pass once the service no longer owns the store.
      if (qel_metrics_store::single_writer::service_owns_store(t->runner->store, t->store_config.role == qel_metrics_store::WriterRole::Service, now,
                                                               kHeartbeatAge, t->version)) {
        log::info(kTarget, "bsp history: service heartbeat is fresh; round skipped");
      } else {
        auto infobases = co_await t->infobases();
        // The callback refers to the local list, which lives only to the end of this block. The
        // await below lets the round finish first, and the callback is then reset so that the
        // runner keeps no dangling reference.
        t->runner->infobases = [&infobases] { return infobases; };
        co_await qel_exec_proto::run_blocking(t->services.blocking, [t, now] { runner::round(*t->runner, now); });
        t->runner->infobases = {};
      }
    }
    // The interval runs from the end of a pass, so rounds of one task do not overlap. A round of 2
    // minutes with an interval of 10 starts again after about 12.
    co_await t->services.timer->sleep_for(t->config.interval);
  }
}

}  // namespace

std::optional<TaskHandle> spawn(std::filesystem::path store_path, qel_metrics_store::StoreConfig store_config,
                                AsyncInfobaseSource infobases, BspHistoryConfig config, std::string version,
                                TaskServices services) {
  if (!config.enabled) {
    log::info(kTarget, "bsp history disabled by config; not spawning");
    return std::nullopt;
  }
  log::info(kTarget, "bsp history spawned",
            {{"initial_delay_secs", whole_seconds(config.initial_delay)},
             {"interval_secs", whole_seconds(config.interval)},
             {"root", config.root.string()},
             {"path", store_path.string()}});
  // Copied before services is moved into the task, because co_spawn still needs it afterwards.
  auto runtime = services.runtime;
  auto task = std::make_shared<Task>(Task{std::move(store_path), std::move(store_config), std::move(infobases),
                                          std::move(config), std::move(version), std::move(services), std::nullopt});
  // The completion handler shares the signal with the returned handle, so the cancellation slot
  // stays valid while the coroutine runs.
  auto signal = std::make_shared<asio::cancellation_signal>();
  // The completion holds the task's state for as long as its body may run.
  asio::co_spawn(runtime, run_round_loop(task.get()),
                 asio::bind_cancellation_slot(signal->slot(), [task, signal](const std::exception_ptr&) {}));
  return TaskHandle(signal);
}

// An unread snapshot is returned as an error and the round skips its bases, whereas a snapshot
// without a profile gives an empty list and an ordinary round with nothing to do. The coroutine
// reaches db through the lambda object, so the source has to outlive the awaited call.
AsyncInfobaseSource profile_infobases(std::shared_ptr<qel_exec_core::db::SharedDbHandle> db) {
  return [db]() -> asio::awaitable<std::expected<std::vector<InfobaseEntry>, std::string>> {
    auto snapshot = co_await qel_exec_core::profile_mcp::read_snapshot(*db);
    if (!snapshot) co_return std::unexpected("профиль среды не прочитан: " + qel_exec_core::db::to_string(snapshot.error()));
    if (!snapshot->profile) co_return std::vector<InfobaseEntry>{};
    co_return ops_history::source::infobases(snapshot->profile->extra);
  };
}

}  // namespace qel_exec_history::bsp_history
