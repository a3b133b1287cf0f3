/*
 * Keeps execution counters of queries in three steps: points are added up in five-minute rows,
 * whole hours of them are summed into hourly rows, and rows past their retention are deleted. The
 * steps meet in one number in `meta`, the start of the first hour not yet folded. Folding moves it
 * forward, a late write moves it back so that its hour is summed again, and the cut by age keeps
 * the rows at or after it. A report reads both tables, taking an hour from the five-minute rows
 * only where the period has no hourly row for it.
 */
#include "qel_metrics_store/query_stats.hpp"

#include <fmt/format.h>

#include <limits>

#include "qel_base/unicode.hpp"
#include "qel_metrics_store/cleanup.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_observability/log.hpp"
#include "sql.hpp"
#include "transaction.hpp"

namespace qel_metrics_store::query_stats {

namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel_metrics_store::query_stats";
constexpr std::string_view kWatermark = "query_stats_hour_wm";
// Points per write transaction: a smaller portion holds the write lock for less time but commits
// more often.
constexpr std::size_t kPortion = 16;
// Hours folded in one call. A longer backlog goes on from the watermark at the next call, so 100
// waiting hours take three calls (48, 48 and 4).
constexpr std::int64_t kMaxHours = 48;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Subtracts without wrapping. An overflow with b > 0 fell below the range and gives the smallest
// value, for which a `ts < bound` cut matches no row; one with b < 0 gives the largest.
std::int64_t sub_sat(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::min() : kMax;
  return out;
}

// A key is a hash within one database. A point that comes without text takes the text the same
// hash has under another database, lowest id first; a text the key already has is not overwritten.
// On conflict first_seen stays as it was, and RETURNING gives the id for a new and an existing key
// alike.
constexpr std::string_view kUpsertKey =
    "INSERT INTO query_keys (query_hash, database, text, first_seen, last_seen)\n"
    "VALUES (?1, ?2, COALESCE(?3, (SELECT s.text FROM query_keys s WHERE s.query_hash = ?1 AND s.database <> ?2 "
    "AND s.text IS NOT NULL ORDER BY s.id LIMIT 1)), ?4, ?4)\n"
    "ON CONFLICT(query_hash, database) DO UPDATE SET last_seen = excluded.last_seen, "
    "text = COALESCE(query_keys.text, ?3, (SELECT s.text FROM query_keys s WHERE s.query_hash = ?1 AND s.database <> ?2 "
    "AND s.text IS NOT NULL ORDER BY s.id LIMIT 1)) RETURNING id";

// Counters add to the row already there: 3 executions and then 2 for the same query and `ts` give
// 5. A point is therefore an increment, and writing it again counts it again.
constexpr std::string_view kUpsertPoint =
    "INSERT INTO query_stats_5m (query_id, ts, exec_count, worker_us, elapsed_us, logical_reads) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "ON CONFLICT(query_id, ts) DO UPDATE SET exec_count = exec_count + excluded.exec_count, "
    "worker_us = worker_us + excluded.worker_us, elapsed_us = elapsed_us + excluded.elapsed_us, "
    "logical_reads = logical_reads + excluded.logical_reads";

// Moves the watermark back only, since a write must not skip hours still waiting to be folded. The
// value is stored as text, so the cast makes the comparison go by number. With no watermark row
// nothing changes, and folding starts from the oldest point anyway.
constexpr std::string_view kLowerWatermark =
    "UPDATE meta SET value = ?2 WHERE key = ?1 AND CAST(value AS INTEGER) > ?3";

// The hours of the period: hourly rows as they are, and five-minute rows
// summed by hour for hours that have no hourly row at all.
constexpr std::string_view kView =
    "WITH view AS (SELECT query_id, ts AS hour, exec_count, worker_us, elapsed_us, logical_reads FROM query_stats_1h "
    "WHERE ts >= ?1 AND ts < ?2 UNION ALL SELECT query_id, (ts / 3600) * 3600 AS hour, SUM(exec_count), SUM(worker_us), "
    "SUM(elapsed_us), SUM(logical_reads) FROM query_stats_5m WHERE ts >= ?1 AND ts < ?2 AND (ts / 3600) * 3600 NOT IN "
    "(SELECT ts FROM query_stats_1h WHERE ts >= ?1 AND ts < ?2) GROUP BY query_id, (ts / 3600) * 3600) ";

// Points and the lowered watermark commit together, so a late point is not stored without its hour
// being marked for another fold.
StoreResult<void> write_portion(MetricsStore& store, std::span<const QueryStatPoint> portion, std::int64_t seen_at,
                                std::int64_t refold_limit, detail::TransactionStats& stats) {
  auto transaction = detail::WriteTransaction::begin(store, &stats);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  std::optional<std::int64_t> earliest;
  for (const auto& p : portion) {
    const sql::Param text = p.text ? sql::Param(std::string_view(*p.text)) : sql::Param(nullptr);
    auto id = sql::query_optional_int(store.connection(), kUpsertKey,
                                      {std::string_view(p.query_hash), std::string_view(p.database), text, seen_at});
    if (!id) return std::unexpected(std::move(id.error()));
    if (auto point = sql::execute(store.connection(), kUpsertPoint,
                                  {id->value_or(0), p.ts, p.exec_count, p.worker_us, p.elapsed_us, p.logical_reads});
        !point) {
      return point;
    }
    const std::int64_t hour = bucket_start(p.ts, kHour);
    // With the watermark at 14400, a point at 8000 belongs to hour 7200 and moves it back there,
    // so hours 7200 and 10800 are folded again. Points of hours before `refold_limit` are still
    // stored but do not reopen their hour.
    if (hour >= refold_limit) earliest = std::min(earliest.value_or(hour), hour);
  }
  if (earliest) {
    if (auto lowered = sql::execute(store.connection(), kLowerWatermark, {kWatermark, std::to_string(*earliest), *earliest});
        !lowered) {
      return lowered;
    }
  }
  return transaction->commit();
}

// Runs a query and collects one mapped value per row; no rows give an empty vector, and an error
// drops what was read. `map` sees the statement on its current row, so its result must own its
// data: the next step replaces that row.
template <class T, class Map>
StoreResult<std::vector<T>> all_rows(MetricsStore& store, const std::string& text, std::initializer_list<sql::Param> params,
                                     Map map) {
  auto statement = sql::Statement::prepare(store.connection(), text);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->rebind(params); !bound) return std::unexpected(std::move(bound.error()));
  std::vector<T> out;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return out;
    out.push_back(map(*statement));
  }
}

}  // namespace

StoreResult<std::uint64_t> write_query_stats(MetricsStore& store, std::span<const QueryStatPoint> points, std::int64_t seen_at) {
  if (points.empty()) return 0;
  const auto started = store.clock().steady_now();
  // The first hour whose five-minute rows are all within retention. Folding replaces an hour's
  // totals, so an hour already partly cut would come out too small. With a retention of 86400 and
  // seen_at 100000 the cut reaches 13600, inside hour 10800, and the limit is 14400.
  const std::int64_t refold_limit =
      bucket_start(sub_sat(seen_at, store.config().retention.query_stats_5m.count()), kHour) + kHour;
  detail::TransactionStats stats;
  // Each portion commits by itself, so a failure leaves the portions before it written.
  for (std::size_t at = 0; at < points.size(); at += kPortion) {
    const auto portion = points.subspan(at, std::min(kPortion, points.size() - at));
    if (auto written = write_portion(store, portion, seen_at, refold_limit, stats); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  log::info(kTarget, "qel-executor: query stats points written in short transactions",
            {{"points", points.size()},
             {"transactions", stats.transactions},
             {"max_begin_wait_ms", stats.begin_wait_ms()},
             {"max_transaction_ms", stats.transaction_ms()},
             {"duration_ms", static_cast<std::int64_t>(detail::elapsed_ms(store.clock(), started).count())}});
  return points.size();
}

// A hash with text under several databases appears once. One whose texts were all cleared by
// cut_query_stats is no longer listed.
StoreResult<std::set<std::string>> hashes_with_text(MetricsStore& store) {
  auto hashes = all_rows<std::string>(store, "SELECT query_hash FROM query_keys WHERE text IS NOT NULL", {},
                                      [](sql::Statement& s) { return s.column_text(0); });
  if (!hashes) return std::unexpected(std::move(hashes.error()));
  return std::set<std::string>(hashes->begin(), hashes->end());
}

// Empty both when no watermark is stored and when the stored one is not a number, so a damaged
// value leads to a fresh fold instead of an error.
StoreResult<std::optional<std::int64_t>> hour_watermark(MetricsStore& store) {
  auto value = store.meta_get(kWatermark);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::optional<std::int64_t>();
  if (auto number = sql::parse_i64(qel_base::unicode::trim(**value))) return number;
  log::warn(kTarget, "qel-executor: query stats hour watermark is not a number; rollup starts from the oldest point",
            {{"key", kWatermark}, {"value", **value}});
  return std::optional<std::int64_t>();
}

StoreResult<FoldReport> fold_hours(MetricsStore& store, std::int64_t now, const StopPredicate& stop) {
  const auto started = store.clock().steady_now();
  auto watermark = hour_watermark(store);
  if (!watermark) return std::unexpected(std::move(watermark.error()));
  std::int64_t hour = 0;
  if (*watermark) {
    hour = **watermark;
  } else {
    auto oldest = sql::query_optional_int(store.connection(), "SELECT MIN(ts) FROM query_stats_5m");
    if (!oldest) return std::unexpected(std::move(oldest.error()));
    // Without points there is no hour to start from, and the watermark stays unset.
    if (!*oldest) return FoldReport{};
    hour = bucket_start(**oldest, kHour);
  }
  const std::int64_t first = hour;
  // The hour containing `now` is still filling and is left out: at 9000 the end is 7200, and the
  // last hour folded starts at 3600.
  const std::int64_t end = bucket_start(now, kHour);
  FoldReport report;
  for (std::int64_t n = 0; n < kMaxHours && hour < end; ++n, hour += kHour) {
    // Asked between hours only. Hours already folded stay committed with their watermark, so the
    // next call goes on from there.
    if (stop()) return std::unexpected(MetricsStoreError::cancelled());
    std::int64_t rows = 0;
    // The hour's sums and the moved watermark commit as one. Otherwise a failure between them
    // could move the watermark past an hour without sums.
    auto folded = detail::in_write_transaction(store, [&]() -> StoreResult<void> {
      // Replacing instead of adding lets an hour be folded again after a late point without
      // counting anything twice. An hour without points writes no row, yet the watermark still
      // passes it.
      if (auto written = sql::execute(store.connection(),
                                      "INSERT OR REPLACE INTO query_stats_1h (query_id, ts, exec_count, worker_us, elapsed_us, "
                                      "logical_reads) SELECT query_id, ?1, SUM(exec_count), SUM(worker_us), SUM(elapsed_us), "
                                      "SUM(logical_reads) FROM query_stats_5m WHERE ts >= ?1 AND ts < ?1 + 3600 GROUP BY query_id",
                                      {hour});
          !written) {
        return written;
      }
      // Taken before the watermark is written, as that statement changes a row of its own.
      rows = sql::changed_rows(store.connection());
      return sql::execute(store.connection(),
                          "INSERT INTO meta (key, value) VALUES (?1, ?2)\nON CONFLICT(key) DO UPDATE SET value = excluded.value",
                          {kWatermark, std::to_string(hour + kHour)});
    });
    if (!folded) return std::unexpected(std::move(folded.error()));
    ++report.hours;
    report.rows += static_cast<std::uint64_t>(rows);
  }
  if (report.hours > 0) {
    log::info(kTarget, "qel-executor: query stats rolled up into hours",
              {{"hours", report.hours},
               {"rows", report.rows},
               {"from", first},
               {"to", hour},
               {"duration_ms", static_cast<std::int64_t>(detail::elapsed_ms(store.clock(), started).count())}});
  }
  return report;
}

StoreResult<std::uint64_t> cut_query_stats(MetricsStore& store, std::int64_t now, const StopPredicate& stop) {
  auto watermark = hour_watermark(store);
  if (!watermark) return std::unexpected(std::move(watermark.error()));
  // Zero while nothing has been folded, which keeps rows from time 0 on out of both deletes.
  const std::int64_t folded = watermark->value_or(0);
  const Retention& keep = store.config().retention;
  // Both point tables are cut by age but not beyond the watermark, so five-minute rows wait until
  // their hour is summed. Order matters: keys go last, once the deletes before them may have
  // removed their remaining points. Their bound is the largest number, so for them having no
  // points decides, not age. Texts are cleared by their own retention while the key stays.
  const std::pair<std::string, std::int64_t> steps[] = {
      {"DELETE FROM query_stats_5m WHERE (query_id, ts) IN (SELECT query_id, ts FROM query_stats_5m WHERE ts < ?1 ORDER BY ts LIMIT ?2)",
       std::min(sub_sat(now, keep.query_stats_5m.count()), folded)},
      {"DELETE FROM query_stats_1h WHERE (query_id, ts) IN (SELECT query_id, ts FROM query_stats_1h WHERE ts < ?1 ORDER BY ts LIMIT ?2)",
       std::min(sub_sat(now, keep.query_stats_1h.count()), folded)},
      {"UPDATE query_keys SET text = NULL WHERE id IN (SELECT id FROM query_keys WHERE text IS NOT NULL AND last_seen < ?1 LIMIT ?2)",
       sub_sat(now, keep.query_text.count())},
      {"DELETE FROM query_keys WHERE id IN (SELECT k.id FROM query_keys k WHERE k.last_seen < ?1 "
       "AND NOT EXISTS (SELECT 1 FROM query_stats_5m p WHERE p.query_id = k.id) "
       "AND NOT EXISTS (SELECT 1 FROM query_stats_1h h WHERE h.query_id = k.id) LIMIT ?2)",
       kMax},
  };
  std::uint64_t total = 0;
  for (const auto& [text, bound] : steps) {
    auto changed = cleanup::delete_batch(store, text, bound, stop);
    if (!changed) return std::unexpected(std::move(changed.error()));
    total += *changed;
  }
  return total;
}

// Hourly rows count by their start. For [1800, 9000) the row of hour 7200 counts whole, though it
// runs to 10800, while the row of hour 0 is left out and its five-minute rows from 1800 on are
// counted if still held.
StoreResult<QueryStatsReport> read_report(MetricsStore& store, std::int64_t from, std::int64_t to,
                                          const std::optional<std::string>& database) {
  QueryStatsReport report;
  auto watermark = store.meta_get(kWatermark);
  if (!watermark) return std::unexpected(std::move(watermark.error()));
  // has_data speaks of the store, not of the period: a watermark shows that points were folded
  // once, even if they have since been cut. It is therefore set before an empty period returns.
  if (*watermark) {
    report.has_data = true;
  } else {
    auto any = sql::query_optional_int(store.connection(),
                                       "SELECT EXISTS (SELECT 1 FROM query_stats_5m) OR EXISTS (SELECT 1 FROM query_stats_1h)");
    if (!any) return std::unexpected(std::move(any.error()));
    report.has_data = any->value_or(0) != 0;
  }
  if (from >= to) return report;
  // A null label switches the database filter off in the queries below, which then sum over all
  // databases.
  const sql::Param label = database ? sql::Param(std::string_view(*database)) : sql::Param(nullptr);
  if (database) {
    auto legacy = all_rows<std::optional<QueryTotals>>(
        store,
        fmt::format("{}SELECT SUM(v.exec_count), SUM(v.worker_us), SUM(v.elapsed_us), SUM(v.logical_reads) FROM view v "
                    "JOIN query_keys k ON k.id = v.query_id WHERE k.database = ''",
                    kView),
        {from, to}, [](sql::Statement& s) -> std::optional<QueryTotals> {
          // SUM without GROUP BY gives one row even when nothing matched, with null sums. That
          // null becomes an empty result, which keeps "no such rows" apart from totals of zero.
          if (s.is_null(0)) return std::nullopt;
          return QueryTotals{s.column_int(0), s.column_int(1), s.column_int(2), s.column_int(3)};
        });
    if (!legacy) return std::unexpected(std::move(legacy.error()));
    if (!legacy->empty()) report.legacy = legacy->front();
  }
  // Grouped by hash, so without a database filter a query run in several databases is one row. The
  // hash as last sort key keeps the order of equal rows the same between reads.
  auto top = all_rows<QueryTopRow>(
      store,
      fmt::format("{}SELECT k.query_hash, SUM(v.exec_count), SUM(v.worker_us), SUM(v.elapsed_us), SUM(v.logical_reads) "
                  "FROM view v JOIN query_keys k ON k.id = v.query_id WHERE (?3 IS NULL OR k.database = ?3) "
                  "GROUP BY k.query_hash ORDER BY SUM(v.elapsed_us) DESC, SUM(v.exec_count) DESC, k.query_hash",
                  kView),
      {from, to, label}, [](sql::Statement& s) {
        return QueryTopRow{s.column_text(0), QueryTotals{s.column_int(1), s.column_int(2), s.column_int(3), s.column_int(4)}};
      });
  if (!top) return std::unexpected(std::move(top.error()));
  report.top = std::move(*top);
  // Hours without points have no row here; the list is in time order but can have gaps.
  auto hours = all_rows<QueryHourRow>(
      store,
      fmt::format("{}SELECT v.hour, SUM(v.exec_count), SUM(v.elapsed_us) FROM view v JOIN query_keys k ON k.id = v.query_id "
                  "WHERE (?3 IS NULL OR k.database = ?3) GROUP BY v.hour ORDER BY v.hour",
                  kView),
      {from, to, label}, [](sql::Statement& s) { return QueryHourRow{s.column_int(0), s.column_int(1), s.column_int(2)}; });
  if (!hours) return std::unexpected(std::move(hours.error()));
  report.by_hour = std::move(*hours);
  return report;
}

}  // namespace qel_metrics_store::query_stats
