/*
 * Carries one collector process from start-up to shutdown. Start-up prepares the data directory,
 * the database and the masked secret store, then sends earlier crash files, and only afterwards
 * competes for the lock that keeps two collectors from writing together. The jobs share one
 * database handle, secret store and tool registry. Both waits race a signal against a polled stop
 * request, and the first to finish cancels the others. Shutdown stops the jobs before it clears
 * the heartbeat, and a failure in either step is logged without changing the successful result.
 */
#include "collector_mode.hpp"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "observability.hpp"
#include "qel_base/version.hpp"
#include "qel_exec_core/anonymizer/crash_masking.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"
#include "qel_exec_core/anonymizer/stored_secrets.hpp"
#include "qel_exec_core/db/open.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_core/tool_invoke_registry.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_exec_proto/blocking.hpp"
#include "qel_executor/collector/alive_lock.hpp"
#include "qel_executor/collector/stop_request.hpp"
#include "qel_executor/collector/watchdog.hpp"
#include "qel_keyring/machine.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/process.hpp"
#include "qel_platform/random.hpp"
#include "qel_executor/collector/jobs/jobs_config.hpp"
#include "qel_executor/commands/techlog_switch_off.hpp"
#include "qel_executor/collector/service/background_jobs.hpp"
#include "qel_executor/collector/service/profile_read.hpp"

namespace qel_executor::main {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;
constexpr std::string_view kTarget = "qel_executor";
// A stop request can go unnoticed for about this long, plus the time of the check itself.
constexpr std::chrono::seconds kStopPoll{5};
constexpr std::chrono::seconds kLockRetry{1};
// While the lock is awaited, the stop check and the lock attempt can both be blocking at once;
// with two threads neither has to queue behind the other.
constexpr std::size_t kBlockingThreads = 2;

std::int64_t now_seconds() { return qel_platform::unix_seconds(*qel_platform::system_clock()); }

// SIGINT is Ctrl+C; SIGHUP the closed terminal; SIGTERM what the service
// manager sends to stop the service and at shutdown, which it does not tell
// apart. One set for the whole run, so that no signal finds the default
// action between two waits.
class StopSignals {
 public:
  explicit StopSignals(const asio::any_io_executor& executor) : signals_(executor) {
    boost::system::error_code error;
    signals_.add(SIGINT, error);
    boost::system::error_code hangup;
    boost::system::error_code terminate;
    signals_.add(SIGHUP, hangup);
    signals_.add(SIGTERM, terminate);
    // Losing either of these two signals drops both: clear() removes whatever was registered, so
    // SIGINT has to be added again.
    if (hangup || terminate) {
      // Without all of them only Ctrl+C ends the wait.
      signals_.clear(error);
      signals_.add(SIGINT, error);
    }
  }

  asio::awaitable<std::string_view> wait() {
    // Errors are redirected here instead of thrown. A wait cancelled because another branch won
    // yields number 0 and falls through to "ctrl_c", which does no harm, since the race reports
    // the branch that finished first.
    boost::system::error_code error;
    const int number = co_await signals_.async_wait(asio::redirect_error(asio::use_awaitable, error));
    if (number == SIGHUP) co_return "SIGHUP: terminal closed";
    if (number == SIGTERM) co_return "SIGTERM: service stop or shutdown";
    co_return "ctrl_c";
  }

 private:
  asio::signal_set signals_;
};

// The path is taken by value because the coroutine body starts later than the call; the copy lives
// in its frame for the lambda to refer to.
asio::awaitable<std::string_view> wait_for_stop_request(asio::thread_pool& blocking, fs::path store_path) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(kStopPoll);
    // Stays outside the try block: when another branch wins, the cancelled timer throws here and
    // ends the loop. Caught below, that exception would be taken for a failed check.
    co_await timer.async_wait(asio::use_awaitable);
    try {
      // The file check runs on the pool so that the coroutine's executor stays free to deliver
      // signals. The time is read anew for each check.
      const auto requested = co_await qel_exec_proto::run_blocking(
          blocking.get_executor(), [&] { return collector::update::read_stop_request(store_path, now_seconds()); });
      if (requested) co_return "stop requested by the app";
    } catch (const std::exception&) {
      // A check that failed is only skipped; the next one follows.
    }
  }
}

// One attempt a second until the lock is held, or cannot be had at all.
asio::awaitable<std::monostate> wait_for_alive_lock(asio::thread_pool& blocking, fs::path store_path) {
  // The loop sleeps before its first attempt because the caller has just tried the lock and found
  // it busy.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_after(kLockRetry);
    co_await timer.async_wait(asio::use_awaitable);
    // Whole seconds since the wait began, on the steady clock, so setting the system time does not
    // distort them; 2.7 s is passed on as 2.
    const auto waited = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
    const auto attempt = co_await qel_exec_proto::run_blocking(
        blocking.get_executor(), [&] { return collector::single_writer::retry_alive_lock(store_path, waited); });
    // Any result but Busy ends the wait, so a lock that cannot be had at all lets the collector
    // start rather than wait forever.
    if (attempt != collector::single_writer::AliveLockStart::Busy) co_return std::monostate{};
  }
}

template <class Variant>
std::string_view reason_of(const Variant& waited) {
  // Visiting is needed because string_view occurs twice in the variant, which rules out std::get
  // by type. The monostate of the lock wait gives an empty text.
  return std::visit(
      [](const auto& value) -> std::string_view {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string_view>) return value;
        return {};
      },
      waited);
}

// Opens its own store handle in the service role. Both failures are only warnings, because the
// process is ending anyway.
void clear_heartbeat(const fs::path& store_path) {
  qel_metrics_store::StoreConfig config;
  config.role = qel_metrics_store::WriterRole::Service;
  auto store = qel_metrics_store::MetricsStore::open(store_path, config, qel_platform::system_clock());
  if (!store) {
    log::warn(kTarget, "metrics store not opened to clear the heartbeat", {{"error", qel_metrics_store::to_string(store.error())}});
    return;
  }
  if (auto cleared = collector::update::clear_service_heartbeat(*store); !cleared)
    log::warn(kTarget, "service heartbeat not cleared", {{"error", qel_metrics_store::to_string(cleared.error())}});
}

}  // namespace

// g++ 12 takes the frame that Asio's recycling allocator gives this
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<std::expected<void, std::string>> run_collector(std::weak_ptr<log::sentry_client::Client> crash) {
  const auto store_path = qel_metrics_store::default_path();
  if (!store_path) co_return std::unexpected("каталог данных пользователя неизвестен — писать некуда");
  const auto data_dir = store_path->parent_path();
  // A bare file name such as "metrics.sqlite" has an empty parent, which leaves no directory to
  // create or to put qel.db in.
  if (data_dir.empty()) co_return std::unexpected("у пути хранилища нет каталога");
  std::error_code made;
  // Must precede the opening of qel.db inside this directory. A directory that already exists sets
  // no error.
  fs::create_directories(data_dir, made);
  if (made) co_return std::unexpected("каталог данных не создан: " + made.message());
  auto database = qel_exec_core::db::open_migrated((data_dir / "qel.db").string());
  if (!database) co_return std::unexpected("основная база клиента не открылась: " + database.error());
  const auto secrets_path = qel_keyring::default_store_path();
  if (!secrets_path) co_return std::unexpected("хранилище секретов не открылось: " + qel_keyring::error_display(secrets_path.error()));
  log::info(kTarget, "qel-executor --collector: machine-wide secret store",
            {{"path", secrets_path->string()}, {"encrypted", true}});
  // Every stored secret is hidden from the first line any job writes.
  auto secrets = qel_exec_core::anonymizer::stored_secrets::masked_store(qel_keyring::machine_store(), qel_platform::system_clock());
  qel_exec_core::anonymizer::pseudonym::install_installation_key(*secrets, *qel_platform::system_random());
  auto db = std::make_shared<qel_exec_core::db::SharedDbHandle>(std::move(*database));
  // A crash of an earlier run is reported masked as the desktop masks its own.
  if (const auto client = crash.lock(); client && client->has_crash_files()) {
    // Reached only if the reporting client is still alive and has files to send; the known values
    // are loaded first because sending needs them for masking.
    qel_exec_core::anonymizer::mapping_text_mask::MappingTextCache mapping;
    client->send_crash_files(co_await qel_exec_core::anonymizer::crash_masking::load_known_values(*secrets, *db, mapping));
  }
  log::info(kTarget, "qel-executor --collector: started",
            {{"version", std::string(qel_base::kProductVersion)},
             {"pid", static_cast<std::uint64_t>(qel_platform::process::current_process_id())},
             {"path", store_path->string()}});
  // Looked at before the lock is tried, so a collector told to stay away never competes for it.
  // This counts as success, not as a start-up failure.
  if (collector::update::read_stop_request(*store_path, now_seconds())) {
    log::info(kTarget, "qel-executor --collector: asked to stay away, not starting");
    co_return std::expected<void, std::string>();
  }
  const auto lock = collector::single_writer::hold_alive_lock(*store_path);

  asio::thread_pool blocking(kBlockingThreads);
  StopSignals signals(co_await asio::this_coro::executor);
  if (lock == collector::single_writer::AliveLockStart::Busy) {
    // Two collectors never write side by side: this one waits for the
    // other's lock before it starts anything.
    const auto waited = co_await (signals.wait() || wait_for_stop_request(blocking, *store_path) ||
                                  wait_for_alive_lock(blocking, *store_path));
    // The index follows the order of the operands: 0 is a signal, 1 a stop request, 2 the end of
    // the lock wait. For 0 and 1 no job has started, so there is nothing to stop, and the
    // heartbeat is left alone while another collector holds the lock.
    if (waited.index() != 2) {
      log::info(kTarget, "qel-executor --collector: stopping", {{"reason", std::string(reason_of(waited))}});
      log::info(kTarget, "qel-executor --collector: stopped");
      co_return std::expected<void, std::string>();
    }
  }

  auto config = collector::jobs::BackgroundJobsConfig::new_config(data_dir, true);
  config.secrets = secrets;
  config.db = db;
  // The launcher and the technological log's switch-off must get this same registry, just as they
  // share the secret store.
  auto registry = std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>();
  config.launcher = qel_exec_launcher::local_mcp_launcher::launcher::new_launcher(registry, secrets);
  config.techlog_undo = commands::techlog_switch_off::make(
      {.data_dir = data_dir, .db = db, .secrets = secrets, .registry = registry});
  config.read_profile = co_await collector::service::committed_profile(*db);
  auto jobs = collector::service::start_background_jobs(config);
  if (!jobs) co_return std::unexpected("фоновые работы не запущены: " + jobs.error().detail);
  // Missing metrics collection does not end the run, since the log readers still work; the
  // watchdog is started only when the collector is there.
  if (!jobs->collector) {
    log::warn(kTarget, "qel-executor --collector: metrics collector is not running; only log readers are up");
  } else {
    collector::watchdog::spawn_watchdog(flush_observability_with_limit);
  }

  // Uses the same signal set as the lock wait, so a signal that arrived while the jobs were
  // starting is queued and ends this wait at once.
  const auto reason = co_await (signals.wait() || wait_for_stop_request(blocking, *store_path));
  log::info(kTarget, "qel-executor --collector: stopping", {{"reason", std::string(reason_of(reason))}});
  try {
    // Stopping may block, so it runs on the pool. The reference to jobs stays valid because this
    // coroutine is suspended until the call returns.
    co_await qel_exec_proto::run_blocking(blocking.get_executor(), [&jobs] {
      std::move(*jobs).stop();
      return true;
    });
  } catch (const std::exception& error) {
    log::warn(kTarget, "background jobs did not stop cleanly", {{"error", std::string(error.what())}});
  }
  // Runs even when stopping the jobs threw, so an unclean stop still tries to clear the heartbeat.
  clear_heartbeat(*store_path);
  log::info(kTarget, "qel-executor --collector: stopped");
  co_return std::expected<void, std::string>();
}
#pragma GCC diagnostic pop

}  // namespace qel_executor::main
