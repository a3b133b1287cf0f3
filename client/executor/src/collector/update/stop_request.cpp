// The stop request in the meta table and the two signs of a living
// collector program: a fresh heartbeat and its held alive lock.
#include <limits>
#include <thread>

#include "qel_executor/collector/stop_request.hpp"
#include "qel_executor/collector/update/update.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::update {
namespace {

constexpr std::string_view kUpdateStopTarget = "qel::collector::update";

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return sum;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t diff = 0;
  if (__builtin_sub_overflow(a, b, &diff)) return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return diff;
}

}  // namespace

Pacing system_pacing() {
  return {.clock = qel_platform::system_clock(), .sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }};
}

qel_metrics_store::StoreResult<void> ask_service_to_stop(qel_metrics_store::MetricsStore& store, std::int64_t now,
                                                         std::int64_t hold_secs) {
  const auto until = saturating_add(now, hold_secs);
  if (auto written = store.meta_set(kStopUntilKey, std::to_string(until)); !written) return written;
  qel_observability::info(kUpdateStopTarget, "service asked to stop", {{"until", until}});
  return {};
}

bool stop_request_active(qel_metrics_store::MetricsStore& store, std::int64_t now) {
  auto value = store.meta_get(kStopUntilKey);
  return value && *value && stop_request_in_force(**value, now);
}

bool service_running(qel_metrics_store::MetricsStore& store, std::int64_t now) {
  if (const auto heartbeat = store.meta_get_i64(kHeartbeatKey);
      heartbeat && saturating_sub(now, *heartbeat) <= kHeartbeatFreshSecs) {
    return true;
  }
  return qel_metrics_store::single_writer::service_alive(store.path());
}

bool wait_for_service_exit(SharedStore& shared, const Pacing& pacing, std::chrono::nanoseconds limit,
                           std::chrono::nanoseconds poll) {
  const auto start = pacing.clock->steady_now();
  while (true) {
    {
      std::lock_guard lock(shared.mutex);
      if (!service_running(shared.store, qel_platform::unix_seconds(*pacing.clock))) return true;
    }
    if (pacing.clock->steady_now() - start >= limit) return false;
    pacing.sleep(poll);
  }
}

}  // namespace qel_executor::collector::update
