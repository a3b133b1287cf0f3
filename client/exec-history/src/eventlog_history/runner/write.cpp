/*
 * Writes one timeline answer into the metrics store: hourly points first, then the oldest-hour
 * mark, then notable events and threshold crossings as moments. Progress marks given by the caller
 * follow only after all of that has succeeded, so they do not run ahead of the data. Store errors
 * travel up as results to write_with_retry, which runs the work through the busy retry and logs
 * what still fails.
 */
#include "../common.hpp"
#include "qel_metrics_store/labels.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::eventlog_history::runner::write {

namespace log = qel_observability;
using qel_metrics_store::SeriesBucket;

namespace {

// Ids are cached in the runner by key, and only on success, so a failed lookup is tried again next
// time. stored_previous depends on this cache to find a series.
StoreResult<std::int64_t> series_id(EventlogRunner& runner, const std::string& key) {
  if (const auto it = runner.series_ids.find(key); it != runner.series_ids.end()) return it->second;
  const auto label = qel_metrics_store::labels::label_for(key);
  auto id = qel_metrics_store::ensure_series(runner.store, key, label.unit, "eventlog");
  if (id) runner.series_ids.emplace(key, *id);
  return id;
}

// The mark only moves back in time: with 7200 stored, 10800 changes nothing and 3600 replaces it.
// A missing or unreadable mark is overwritten.
StoreResult<void> keep_oldest(EventlogRunner& runner, const EventlogInfobase& infobase, std::int64_t hour) {
  const std::string key = history_key(infobase.label, "oldest");
  auto stored = read_meta_i64(runner.store, key);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored && **stored <= hour) return {};
  return runner.store.meta_set(key, std::to_string(hour));
}

}  // namespace

// Returns the first store error and skips the steps after it. Intervals with an unreadable start
// or past the period are dropped with a warning and not counted; the rest of the answer is still
// written.
StoreResult<RoundTotals> write_hours(EventlogRunner& runner, const EventlogInfobase& infobase, const Timeline& answer,
                                     std::int64_t period_end) {
  RoundTotals totals;
  std::vector<SeriesBucket> points;
  HourValues values;
  std::optional<std::int64_t> oldest;
  for (const Bucket& bucket : answer.buckets) {
    const auto start = qel_exec_core::parse_local_time(bucket.start, runner.zone);
    if (!start) {
      log::warn(kTarget, "eventlog history: unreadable interval start, skipped",
                {{"infobase", infobase.name}, {"start", bucket.start}});
      continue;
    }
    const std::int64_t hour = floor_hour(*start);
    // The end is exclusive: an interval whose hour equals period_end is dropped too.
    if (hour >= period_end) {
      log::warn(kTarget, "eventlog history: interval past the requested period, skipped",
                {{"infobase", infobase.name}, {"start", bucket.start}, {"requested_to", period_end}});
      continue;
    }
    ++totals.intervals;
    oldest = std::min(oldest.value_or(hour), hour);
    for (const auto& [field, value] : bucket_fields(bucket)) {
      std::string key = series_key(infobase.label, field);
      auto id = series_id(runner, key);
      if (!id) return std::unexpected(std::move(id.error()));
      // An interval brings one number per field, so it fills all three value slots with a count of
      // 1.
      points.push_back({*id, hour, value, value, value, 1});
      // The key is moved away here, so it must not be read after this line. A second interval in
      // the same hour replaces the value that the threshold check sees.
      values[std::move(key)][hour] = value;
    }
  }
  if (auto w = qel_metrics_store::write_buckets(runner.store, qel_metrics_store::Layer::Hour, points); !w) {
    return std::unexpected(std::move(w.error()));
  }
  totals.points = points.size();
  // Follows the points, so the mark does not name an hour whose write failed. It stays untouched
  // if no interval was usable.
  if (oldest) {
    if (auto kept = keep_oldest(runner, infobase, *oldest); !kept) return std::unexpected(std::move(kept.error()));
  }
  std::vector<qel_metrics_store::Moment> notable;
  for (const Notable& entry : answer.notable) {
    // Events with an unreadable time are left out, as a moment needs a timestamp.
    if (const auto ts = qel_exec_core::parse_local_time(entry.at, runner.zone)) {
      notable.push_back(notable_moment(entry, *ts, infobase.label));
    }
  }
  auto written = dedupe_moments(runner.store, infobase, std::move(notable));
  if (!written) return std::unexpected(std::move(written.error()));
  // Counts what dedupe_moments reports, not the number of events in the answer.
  totals.moments = *written;
  if (!runner.norms.empty() && !values.empty()) {
    std::vector<qel_metrics_store::Moment> crossings;
    for (const ThresholdAlert& alert : find_alerts(runner, values)) crossings.push_back(threshold_moment(alert));
    auto more = dedupe_moments(runner.store, infobase, std::move(crossings));
    if (!more) return std::unexpected(std::move(more.error()));
    totals.moments += *more;
  }
  return totals;
}

// Stops at the first failure; pairs set before it are not undone here, so their order matters.
StoreResult<void> write_meta_pairs(MetricsStore& store, const MetaPairs& pairs) {
  for (const auto& [key, value] : pairs) {
    if (auto set = store.meta_set(key, std::to_string(value)); !set) return set;
  }
  return {};
}

// Empty means the write failed and has been logged; an answer without intervals still gives
// totals, with zeros.
boost::asio::awaitable<std::optional<RoundTotals>> write_with_retry(EventlogRunner& runner,
                                                                    const EventlogInfobase& infobase,
                                                                    const Timeline& answer, const MetaPairs& meta_update,
                                                                    std::int64_t period_end) {
  const std::string job = busy_job(infobase);
  // Data and marks share one retried step, so the step has to bear being run again from the start.
  // The lambda captures by reference, which holds because the coroutine waits here for the result.
  auto result = co_await with_busy_retry(runner, job, [&]() -> StoreResult<RoundTotals> {
    auto totals = write_hours(runner, infobase, answer, period_end);
    if (!totals) return totals;
    if (auto meta = write_meta_pairs(runner.store, meta_update); !meta) return std::unexpected(std::move(meta.error()));
    return totals;
  });
  if (!result) {
    log::warn(kTarget, "eventlog history: write failed",
              {{"infobase", infobase.name}, {"error", qel_metrics_store::to_string(result.error())}});
    co_return std::nullopt;
  }
  co_return *result;
}

// For marks whose loss the caller can bear: a failure is logged and not passed on.
void write_meta(EventlogRunner& runner, const std::string& key, std::int64_t value) {
  if (auto set = runner.store.meta_set(key, std::to_string(value)); !set) {
    log::warn(kTarget, "eventlog history: meta write failed",
              {{"key", key}, {"error", qel_metrics_store::to_string(set.error())}});
  }
}

}  // namespace qel_exec_history::eventlog_history::runner::write
