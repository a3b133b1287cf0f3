/*
 * Puts a queue between the collector and the metrics store, so a locked file delays points instead
 * of losing them at once. Samples get a series id and wait in memory until write_batch stores them
 * together with a heartbeat. Writes pass through guarded, which remembers the first busy answer
 * and refuses later writes without touching the file. Each queue has a limit and gives up its
 * oldest entries first.
 */
#include "qel_exec_history/collector/store.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "qel_base/json.hpp"
#include "qel_exec_history/collector/single_writer.hpp"
#include "qel_metrics_store/busy.hpp"
#include "qel_metrics_store/labels.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::collector::store {
namespace {

namespace obs = qel_observability;

// The age in seconds handed to service_owns_store together with the current Unix time.
constexpr std::int64_t kHeartbeatMaxAge = 90;
// The group size of the store's own query-statistics transactions.
constexpr std::size_t kQueryStatsGroup = 16;

// Drops the oldest entries over `limit` in one block move.
template <class T>
std::uint64_t drop_oldest(std::vector<T>& list, std::size_t limit) {
  if (list.size() <= limit) return 0;
  const std::size_t excess = list.size() - limit;
  // Entries are appended, so the front holds the earliest queued; one range erase shifts the
  // survivors once.
  list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(excess));
  return excess;
}

void warn_points_dropped(std::uint64_t dropped, std::string_view queue) {
  if (dropped == 0) return;
  obs::warn("qel::collector", "pending points over limit; oldest dropped", {{"dropped", dropped}, {"queue", queue}});
}

}  // namespace

ms::MetricsStoreError synthetic_busy_error() {
  // Uses the real SQLite busy code, so code that tests for busy treats a refused write like one
  // that met the lock.
  return ms::MetricsStoreError::sqlite(
      {.code = SQLITE_BUSY, .extended_code = SQLITE_BUSY, .message = "the file was busy earlier in this tick"});
}

CollectorStore::CollectorStore(ms::MetricsStore store, bool is_service, std::string version)
    : store_(std::move(store)), version_(std::move(version)), is_service_(is_service) {}

ms::StoreResult<CollectorStore> CollectorStore::open(const std::filesystem::path& path, bool is_service,
                                                     std::string version,
                                                     std::shared_ptr<const qel_platform::Clock> clock) {
  ms::StoreConfig config;
  config.role = is_service ? ms::WriterRole::Service : ms::WriterRole::Client;
  auto opened = ms::MetricsStore::open(path, config, clock);
  if (!opened) return std::unexpected(std::move(opened.error()));
  CollectorStore collector(std::move(*opened), is_service, std::move(version));
  const std::int64_t now = qel_platform::unix_seconds(*clock);
  // When the service owns the store, opening still succeeds but role_taken_ stays unset and no
  // writer marks are written; take_writer_role can do that later. The version is read from the
  // collector because the parameter has been moved from.
  if (!ms::single_writer::service_owns_store(collector.store_, is_service, now, kHeartbeatMaxAge, collector.version_)) {
    if (auto taken = single_writer::take_role(collector.store_, now, collector.version_); !taken) {
      return std::unexpected(std::move(taken.error()));
    }
    collector.role_taken_ = true;
  }
  return collector;
}

template <class Write>
auto CollectorStore::guarded(Write&& write) -> decltype(write()) {
  // Once busy_ is set, the callback is not run, so one locked file costs a single wait and not one
  // for each write. Errors of other kinds do not set the flag.
  if (busy_) return std::unexpected(synthetic_busy_error());
  auto result = write();
  if (!result && ms::busy::is_busy(result.error())) busy_ = true;
  return result;
}

ms::StoreResult<void> CollectorStore::set_meta(std::string_view key, std::string_view value) {
  return guarded([&] { return store_.meta_set(key, value); });
}

ms::StoreResult<void> CollectorStore::delete_meta(std::string_view key) {
  return guarded([&] { return store_.meta_delete(key); });
}

void CollectorStore::queue_point(std::string_view key, std::int64_t ts, double value) {
  // A non-finite value would make every later batch fail validation.
  if (!std::isfinite(value)) return;
  const std::string name(key);
  // A cached id needs no store access, so points of known series can be queued even while the
  // store is busy.
  if (const auto known = series_ids_.find(name); known != series_ids_.end()) {
    pending_points_.push_back({.series_id = known->second, .ts = ts, .value = value});
    return;
  }
  // Registering a series may write, so it goes through the busy guard too.
  auto id = guarded([&] {
    const ms::SeriesLabel label = ms::labels::label_for(key);
    return ms::ensure_series(store_, key, label.unit, kSeriesSource);
  });
  if (id) {
    // Cached on success alone, so a failed key is tried again with its next point.
    series_ids_.emplace(name, *id);
    pending_points_.push_back({.series_id = *id, .ts = ts, .value = value});
  } else if (ms::busy::is_busy(id.error())) {
    // Kept by name, since there is no id yet; write_batch tries the series again. Other errors
    // drop the point, as the branch below shows.
    awaiting_series_.push_back({.key = name, .ts = ts, .value = value});
  } else {
    obs::warn("qel::collector", "ensure_series failed; point dropped", {{"key", key}, {"error", to_string(id.error())}});
  }
}

std::uint64_t CollectorStore::queue_points(std::int64_t ts, std::span<const Sample> samples) {
  for (const auto& [key, value] : samples) {
    if (std::isfinite(value)) queue_point(key, ts, value);
  }
  // Limits are applied after the whole set is queued, so the lists may exceed them for a moment.
  // The returned count covers these trims, not samples skipped as non-finite or refused by
  // ensure_series.
  const std::uint64_t pending = drop_oldest(pending_points_, kMaxPendingPoints);
  warn_points_dropped(pending, "pending points");
  const std::uint64_t awaiting = drop_oldest(awaiting_series_, kMaxAwaitingSeries);
  warn_points_dropped(awaiting, "points awaiting their series");
  dropped_points_ += pending + awaiting;
  return pending + awaiting;
}

void CollectorStore::queue_threshold_moments(std::vector<ms::Moment> moments) {
  pending_moments_.insert(pending_moments_.end(), std::make_move_iterator(moments.begin()),
                          std::make_move_iterator(moments.end()));
  if (const std::uint64_t dropped = drop_oldest(pending_moments_, kMaxPendingMoments); dropped > 0) {
    obs::warn("qel::collector", "pending threshold moments over limit; oldest dropped", {{"dropped", dropped}});
  }
}

ms::StoreResult<std::uint64_t> CollectorStore::flush_moments() {
  if (pending_moments_.empty()) return 0;
  // The queue is cleared only after the write succeeds; on an error the moments stay for the next
  // flush.
  auto written = guarded([&] { return ms::moments::write_moments(store_, pending_moments_); });
  if (!written) return std::unexpected(std::move(written.error()));
  const std::uint64_t count = pending_moments_.size();
  pending_moments_.clear();
  return count;
}

// Consumes the caller's vector as it goes. For 40 points the groups are 16, 16 and 8; if the
// second fails, the first 16 are stored and removed and the other 24 remain in portion for another
// call.
ms::StoreResult<void> CollectorStore::write_query_stats(std::vector<ms::QueryStatPoint>& portion, std::int64_t now) {
  while (!portion.empty()) {
    const std::size_t group = std::min(kQueryStatsGroup, portion.size());
    auto written = guarded([&] {
      return ms::query_stats::write_query_stats(store_, std::span(portion).first(group), now);
    });
    if (!written) return std::unexpected(std::move(written.error()));
    portion.erase(portion.begin(), portion.begin() + static_cast<std::ptrdiff_t>(group));
  }
  return {};
}

ms::StoreResult<std::uint64_t> CollectorStore::write_batch(std::int64_t now) {
  std::vector<AwaitingPoint> waiting;
  // Emptying the member first matters: queue_point may append to awaiting_series_ again, which
  // would invalidate the loop if it walked that list directly.
  waiting.swap(awaiting_series_);
  for (const auto& point : waiting) queue_point(point.key, point.ts, point.value);
  // Stops before any points are written if a series is still unresolved or the store is busy.
  // Points that did get an id are now in pending_points_ and wait there.
  if (!awaiting_series_.empty() || busy_) return std::unexpected(synthetic_busy_error());
  // With nothing pending the heartbeat is still written, so a quiet collector keeps showing that
  // it is alive.
  if (!pending_points_.empty()) {
    auto written = guarded([&] { return ms::write_points(store_, pending_points_, now); });
    if (!written) return std::unexpected(std::move(written.error()));
  }
  // The heartbeat goes with every batch; until it is written the points stay
  // pending and are written again (the same rows are replaced, not doubled).
  auto beat = set_meta(is_service_ ? "service_heartbeat" : "client_heartbeat", std::to_string(now));
  if (!beat) return std::unexpected(std::move(beat.error()));
  // Reached when points and heartbeat are both stored; the count must be read before the list is
  // cleared.
  const std::uint64_t count = pending_points_.size();
  pending_points_.clear();
  return count;
}

ms::StoreResult<void> CollectorStore::take_writer_role(std::int64_t now) {
  auto taken = guarded([&] { return single_writer::take_role(store_, now, version_); });
  // Set on success alone, so a busy store leaves the role untaken and the call can be repeated.
  if (taken) role_taken_ = true;
  return taken;
}

std::string disk_moment_details(const DiskTarget& target, std::int64_t since) {
  qel_base::json::Value record = qel_base::json::Value::object();
  // An unset value is written as null, which the reader in disk_window matches against a target
  // without hours. That reader also looks up path, profile_fingerprint and since under these same
  // names.
  record["history_hours"] = target.history_hours ? qel_base::json::Value(*target.history_hours) : nullptr;
  record["key"] = target.key;
  record["mountpoint"] = target.mountpoint;
  record["path"] = target.path;
  record["profile_fingerprint"] = target.profile_fingerprint;
  record["since"] = since;
  // JSON has no form for NaN or infinity, so a non-finite total is written as null, like an
  // unknown one.
  record["total_mb"] =
      target.total_mb && std::isfinite(*target.total_mb) ? qel_base::json::Value(*target.total_mb) : nullptr;
  return qel_base::json::write_compact(record);
}

}  // namespace qel_exec_history::collector::store
