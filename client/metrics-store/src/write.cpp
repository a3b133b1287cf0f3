/*
 * Writes raw points and rolled-up buckets into the metrics store and keeps, per rollup layer, a
 * watermark in the meta table. Callers get a series id from ensure_series and put it into the
 * points or buckets they pass on. Input is checked in full before a transaction opens, so a bad
 * value leaves the store as it was. Raw points go in through a run of short transactions, and a
 * transaction that holds points below a watermark also lowers that watermark before it commits.
 * Errors travel back as StoreResult values from the first step that fails.
 */
#include "qel_metrics_store/write.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "qel_metrics_store/store.hpp"
#include "qel_observability/log.hpp"
#include "sql.hpp"
#include "transaction.hpp"

namespace qel_metrics_store {

namespace {

namespace log = qel_observability;
constexpr std::string_view kWriteTarget = "qel_metrics_store::write";
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Clamps instead of wrapping. Addition can overflow upwards only with a positive b, so the sign of
// b alone picks the limit: kMax plus 1 gives kMax, kMin plus -1 gives kMin.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
  return out;
}

// Here the sign works the other way round, since taking away a positive b can only overflow
// downwards.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b > 0 ? kMin : kMax;
  return out;
}

// The first minute start that the raw layer still keeps.
std::int64_t retention_cut(std::int64_t now, std::chrono::seconds keep) {
  // Adding 59 before flooring rounds up to a whole minute, so a minute that is only partly inside
  // the retention does not count as kept. If now minus keep is 61, then 61 + 59 = 120 and the cut
  // is 120; if it is exactly 120, then 179 floors back to 120.
  return bucket_start(saturating_add(saturating_sub(now, keep.count()), 59), 60);
}

// Lowers the three watermarks to the earliest late point of a transaction.
StoreResult<void> lower_watermarks(MetricsStore& store, std::int64_t earliest) {
  // Runs inside the transaction that write_points has open, so the points and the lowered marks
  // are committed together. Each layer compares the start of its own bucket: a point at 7260 gives
  // 7260 for minutes, 7200 for five minutes and 7200 for hours. A mark is only moved down here,
  // and one already at or below the start is left alone.
  for (Layer layer : {Layer::Minute, Layer::FiveMinute, Layer::Hour}) {
    const std::int64_t start = bucket_start(earliest, width_of(layer));
    auto current = read_rollup_watermark(store, layer);
    if (!current) return std::unexpected(std::move(current.error()));
    if (start < *current) {
      if (auto written = write_rollup_watermark(store, layer, start); !written) return written;
    }
  }
  return {};
}

// Builds the meta key from the table name, such as rollup_wm_points_5m. Renaming a table in
// table_of would therefore also lose its stored watermark.
std::string watermark_key(Layer layer) { return fmt::format("rollup_wm_{}", table_of(layer)); }

}  // namespace

// These fixed names are pasted into SQL text by write_buckets, because a table name can't be bound
// as a parameter.
std::string_view table_of(Layer layer) {
  switch (layer) {
    case Layer::Raw: return "points_raw";
    case Layer::Minute: return "points_1m";
    case Layer::FiveMinute: return "points_5m";
    case Layer::Hour: return "points_1h";
  }
  return "points_raw";
}

StoreResult<std::int64_t> ensure_series(MetricsStore& store, std::string_view name, std::string_view unit,
                                        std::string_view source) {
  // DO UPDATE rather than DO NOTHING matters here: with it RETURNING yields the id for an existing
  // series too. A repeated call with another unit keeps the id and replaces the unit.
  auto statement = store.statements().get(
      "INSERT INTO series (name, unit, source) VALUES (?1, ?2, ?3)\n"
      "ON CONFLICT(source, name) DO UPDATE SET unit = excluded.unit RETURNING id");
  if (!statement) return std::unexpected(std::move(statement.error()));
  sql::Statement& s = **statement;
  if (auto bound = s.rebind({name, unit, source}); !bound) return std::unexpected(std::move(bound.error()));
  auto row = s.step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) {
    s.reset();
    return std::unexpected(MetricsStoreError::sqlite(SqliteFailure{101, 101, "query returned no rows"}));
  }
  // The id is read before the statement runs on, as a column value belongs to the current row
  // only.
  const std::int64_t id = s.column_int(0);
  if (auto done = s.run(); !done) return std::unexpected(std::move(done.error()));
  store.yield_after_commit();
  return id;
}

StoreResult<void> write_points(MetricsStore& store, std::span<const Point> points, std::int64_t now) {
  for (const Point& p : points) {
    // One NaN or infinity refuses the whole batch, before anything is written.
    if (!std::isfinite(p.value)) {
      return std::unexpected(MetricsStoreError::validation(
          fmt::format("point for series {} at {} is not a finite number", p.series_id, p.ts)));
    }
  }
  if (points.empty()) return {};
  const qel_platform::Clock& clock = store.clock();
  const auto started = clock.steady_now();
  const std::int64_t cut = retention_cut(now, store.config().retention.points_raw);
  std::vector<const Point*> order;
  order.reserve(points.size());
  for (const Point& p : points) order.push_back(&p);
  // The sort is stable, so points with the same series and time keep their input order and the
  // later one reaches INSERT OR REPLACE last. Sorting pointers leaves the caller's span untouched.
  std::ranges::stable_sort(order, [](const Point* a, const Point* b) {
    return std::tie(a->series_id, a->ts) < std::tie(b->series_id, b->ts);
  });

  detail::TransactionStats stats;
  std::size_t next = 0;
  while (next < order.size()) {
    // Each round is a transaction of its own. If a later round fails, the points of earlier rounds
    // stay committed although the caller gets an error.
    auto transaction = detail::WriteTransaction::begin(store, &stats);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    const auto deadline = transaction->started() + store.config().write_budget;
    auto insert = store.statements().get("INSERT OR REPLACE INTO points_raw (series_id, ts, value) VALUES (?1, ?2, ?3)");
    if (!insert) return std::unexpected(std::move(insert.error()));
    std::optional<std::int64_t> earliest_late;
    // The deadline is tested after a row, so each transaction writes at least one point and the
    // outer loop moves on even when the write budget is zero.
    do {
      const Point& p = *order[next++];
      if (auto bound = (*insert)->rebind({p.series_id, p.ts, p.value}); !bound) return bound;
      if (auto ran = (*insert)->run(); !ran) return ran;
      // Points whose minute starts before the cut do not lower the watermarks, since the raw rows
      // of that minute may be gone and a new rollup would work from an incomplete set. With a cut
      // of 120, a point at 125 counts and one at 119 does not.
      if (bucket_start(p.ts, 60) >= cut) earliest_late = std::min(earliest_late.value_or(p.ts), p.ts);
    } while (next < order.size() && clock.steady_now() < deadline);
    if (earliest_late) {
      if (auto lowered = lower_watermarks(store, *earliest_late); !lowered) return lowered;
    }
    if (auto committed = transaction->commit(); !committed) return committed;
  }
  log::info(kWriteTarget, "qel-executor: metrics points written in short transactions",
            {{"points", points.size()},
             {"transactions", stats.transactions},
             {"max_begin_wait_ms", stats.begin_wait_ms()},
             {"max_transaction_ms", stats.transaction_ms()},
             {"duration_ms", static_cast<std::int64_t>(detail::elapsed_ms(clock, started).count())}});
  return {};
}

StoreResult<void> write_buckets(MetricsStore& store, Layer layer, std::span<const SeriesBucket> buckets) {
  if (layer == Layer::Raw) {
    return std::unexpected(MetricsStoreError::validation("raw layer has no min/avg/max columns; use write_points"));
  }
  if (buckets.empty()) return {};
  const std::int64_t width = width_of(layer);
  for (const SeriesBucket& b : buckets) {
    // A bucket must start on the layer's grid: with a width of 300, a start of 600 passes and 601
    // floors to 600 and is refused.
    if (bucket_start(b.ts, width) != b.ts) {
      return std::unexpected(MetricsStoreError::validation(
          fmt::format("bucket for series {} at {} is not aligned to the {} s layer step", b.series_id, b.ts, width)));
    }
    if (!std::isfinite(b.min_value) || !std::isfinite(b.avg_value) || !std::isfinite(b.max_value)) {
      return std::unexpected(
          MetricsStoreError::validation(fmt::format("bucket for series {} at {} is not a finite number", b.series_id, b.ts)));
    }
    if (b.sample_count < 1) {
      return std::unexpected(MetricsStoreError::validation(
          fmt::format("bucket for series {} at {} has non-positive sample count", b.series_id, b.ts)));
    }
  }
  const std::string text = fmt::format(
      "INSERT OR REPLACE INTO {} (series_id, ts, min_value, avg_value, max_value, sample_count)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      table_of(layer));
  // All buckets share one transaction, unlike the time-limited rounds of write_points. The
  // watermarks are not touched here.
  return detail::in_write_transaction(store, [&]() -> StoreResult<void> {
    auto insert = store.statements().get(text);
    if (!insert) return std::unexpected(std::move(insert.error()));
    for (const SeriesBucket& b : buckets) {
      if (auto bound = (*insert)->rebind({b.series_id, b.ts, b.min_value, b.avg_value, b.max_value, b.sample_count});
          !bound) {
        return bound;
      }
      if (auto ran = (*insert)->run(); !ran) return ran;
    }
    return {};
  });
}

StoreResult<std::int64_t> read_rollup_watermark(MetricsStore& store, Layer layer) {
  auto value = sql::cached_text(store.statements(), "SELECT value FROM meta WHERE key = ?1", {watermark_key(layer)});
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return 0;
  // A missing or unreadable mark reads as 0, so lower_watermarks has nothing to lower for points
  // at or after the epoch.
  return sql::parse_i64(**value).value_or(0);
}

StoreResult<void> write_rollup_watermark(MetricsStore& store, Layer layer, std::int64_t value) {
  // Stores the value as given, up or down; the check that a mark only falls is made in
  // lower_watermarks.
  auto written = sql::cached_run(store.statements(),
                                 "INSERT INTO meta (key, value) VALUES (?1, ?2)\n"
                                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                                 {watermark_key(layer), std::to_string(value)});
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

}  // namespace qel_metrics_store
