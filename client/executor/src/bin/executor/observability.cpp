/*
 * Starts crash reporting and logging for the process and controls when their guards are dropped,
 * since that drop is what writes out queued data. init_observability hands the guards to its
 * caller, which can hold them for a scope or park them in a process-wide slot. Parking and
 * flushing swap the slot's content under its mutex and destroy what they took out after releasing
 * it. The flush with a limit runs the plain flush on a detached thread and waits for it for a
 * bounded time.
 */
#include "observability.hpp"

#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "qel_base/version.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_observability/seq.hpp"
#include "qel_platform/thread.hpp"

namespace qel_executor::main {
namespace {

namespace log = qel_observability;
namespace sentry = qel_observability::sentry_client;

// The only process-wide state besides the logger: the watchdog's flush thread
// and main may both empty it, and whoever comes first flushes.
struct GuardSlot {
  std::mutex lock;
  std::unique_ptr<ObservabilityGuards> guards;
};

GuardSlot& guard_slot() {
  static GuardSlot slot;
  return slot;
}

log::LoggingGuard init_logging(const std::shared_ptr<sentry::Client>& crash, std::string_view host_kind,
                               std::string_view file_prefix) {
  log::LoggingConfig config;
  config.default_directives = "info,qel_executor=info";
  config.file_prefix = std::string(file_prefix);
  if (auto seq = log::seq::config_from_env()) {
    seq->with_property("app", "qel-client")
        .with_property("host_kind", std::string(host_kind))
        .with_property("version", std::string(qel_base::kProductVersion));
    config.extra_layers.push_back(std::move(seq));
  }
  config.extra_layers.push_back(std::make_shared<sentry::SentryLayer>(crash));
  // Called before log::init_logging, so it has taken effect by the time the logger can receive its
  // first line.
  qel_exec_core::anonymizer::adapter_log_mask::mask_logs_as_answers();
  return log::init_logging(std::move(config));
}

}  // namespace

ObservabilityGuards init_observability(std::string_view host_kind, std::string_view file_prefix) {
  const auto environment = sentry::environment_name();
  ObservabilityGuards guards;
  guards.crash = sentry::init({.dsn = sentry::dsn(),
                               .environment = environment,
                               .release = std::string(qel_base::kProductVersion),
                               .host_kind = std::string(host_kind)});
  // Null when no crash client was started; the Sentry layer is then still added, holding a null
  // client.
  const std::shared_ptr<sentry::Client> crash = guards.crash ? guards.crash->client() : nullptr;
  guards.logging = init_logging(crash, host_kind, file_prefix);
  sentry::log_status(crash != nullptr, crash ? crash->transport_error() : std::string(), environment, host_kind);
  return guards;
}

std::weak_ptr<sentry::Client> crash_client(const ObservabilityGuards& guards) {
  if (!guards.crash) return {};
  return guards.crash->client();
}

void park_observability(ObservabilityGuards guards) {
  auto boxed = std::make_unique<ObservabilityGuards>(std::move(guards));
  auto& slot = guard_slot();
  // Declared outside the locked block so that the earlier guards are destroyed after the mutex is
  // released.
  std::unique_ptr<ObservabilityGuards> earlier;
  {
    std::lock_guard hold(slot.lock);
    earlier = std::exchange(slot.guards, std::move(boxed));
  }
}

void flush_observability() {
  auto& slot = guard_slot();
  std::unique_ptr<ObservabilityGuards> taken;
  {
    std::lock_guard hold(slot.lock);
    // The move leaves the slot null, so a second caller finds nothing to drop and returns at once,
    // even while the first flush is still running.
    taken = std::move(slot.guards);
  }
  // Dropped outside the lock: the drop waits for the writers.
  taken.reset();
}

bool flush_observability_with_limit(std::chrono::milliseconds limit) {
  // The thread holds its own reference, so the promise outlives this call when the limit passes
  // first. A future taken from a promise does not block in its destructor, so returning false does
  // not wait for the flush.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  try {
    std::thread([done] {
      qel_platform::thread::name_current_thread("qel-collector-watchdog-flush");
      flush_observability();
      done->set_value();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return finished.wait_for(limit) == std::future_status::ready;
}

}  // namespace qel_executor::main
