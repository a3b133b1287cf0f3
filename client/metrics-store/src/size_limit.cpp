/*
 * Deletes metrics rows table by table, in a fixed order, until the SQLite file fits a byte limit.
 * The main path, cut_by_size, measures and reclaims, brings rollups and query folding up to date,
 * then alternates next_cut with measure_and_reclaim until the file fits, stops shrinking or has
 * nothing left to cut. Counters and sticky decisions live in the caller's SizeCut, which links the
 * steps of one run. A separate path, enforce_ops_raw_limit, holds the ops_raw table to its own
 * limit by estimating how many rows to drop. Long loops poll the stop predicate and end with a
 * cancelled error.
 */
#include "qel_metrics_store/size_limit.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <thread>

#include "qel_metrics_store/busy.hpp"
#include "qel_metrics_store/cleanup.hpp"
#include "qel_metrics_store/local_days.hpp"
#include "qel_metrics_store/ops.hpp"
#include "qel_metrics_store/query_stats.hpp"
#include "qel_metrics_store/series_read.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_observability/log.hpp"
#include "sql.hpp"
#include "transaction.hpp"

namespace qel_metrics_store::size_limit {

namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel_metrics_store::cleanup";
// 16 MiB. A WAL of exactly this size or smaller is left alone by checkpoint_wal.
constexpr std::uint64_t kWalCheckpointAbove = 16'777'216;
// Counted after the first attempt, so a blocked WAL gets four attempts with three pauses between
// them, about 0.6 s of waiting.
constexpr int kCheckpointRetries = 3;
constexpr auto kCheckpointPause = std::chrono::milliseconds(200);
// Upper bound on the estimate, delete and measure rounds in cut_ops_raw. Running out of rounds is
// not a stall: the next enforcement call may go on cutting.
constexpr int kRawAttempts = 4;
// Used both to clamp unsigned settings and as a time cutoff that in practice leaves no row out.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The clamp matters because SQLite reads a negative LIMIT as no limit, which is what a larger
// unsigned setting would turn into when cast. A setting of 0 gives LIMIT 0, so the batch deletes
// nothing.
std::int64_t batch_rows(const MetricsStore& store) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(store.config().cleanup_batch_rows, kMax));
}

// A size equal to the limit still fits. The sign test comes first so that a negative size is not
// cast to a huge unsigned number.
bool over(std::int64_t size, std::uint64_t limit) { return size > 0 && static_cast<std::uint64_t>(size) > limit; }

// One autocommit delete, then the yield when it changed something.
StoreResult<std::uint64_t> delete_now(MetricsStore& store, std::string_view text, std::initializer_list<sql::Param> params) {
  if (auto ran = sql::execute(store.connection(), text, params); !ran) return std::unexpected(std::move(ran.error()));
  const auto deleted = static_cast<std::uint64_t>(sql::changed_rows(store.connection()));
  if (deleted > 0) store.yield_after_commit();
  return deleted;
}

// Calls with the same ts go in id order. The LIMIT sits in a subquery because SQLite accepts it
// directly on DELETE only in builds with a special option.
StoreResult<std::uint64_t> delete_oldest_calls(MetricsStore& store, std::int64_t rows) {
  return delete_now(store, "DELETE FROM ops_raw WHERE id IN (SELECT id FROM ops_raw ORDER BY ts, id LIMIT ?1)", {rows});
}

// Removes at most one batch of the layer's oldest points with ts strictly below cutoff. The table
// name is formatted into the text since SQL cannot bind identifiers; the values are bound. The
// count set inside the transaction is returned only if the transaction succeeded.
StoreResult<std::uint64_t> delete_layer_batch(MetricsStore& store, Layer layer, std::int64_t cutoff) {
  std::uint64_t deleted = 0;
  auto done = detail::in_write_transaction(store, [&]() -> StoreResult<void> {
    if (auto ran = sql::execute(store.connection(),
                                fmt::format("DELETE FROM {0} WHERE (series_id, ts) IN (SELECT series_id, ts FROM {0} "
                                            "WHERE ts < ?1 ORDER BY ts LIMIT ?2)",
                                            table_of(layer)),
                                {cutoff, batch_rows(store)});
        !ran) {
      return ran;
    }
    deleted = static_cast<std::uint64_t>(sql::changed_rows(store.connection()));
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return deleted;
}

// Once wal_stuck is set, later calls return true without another attempt, so callers have to look
// at cut.wal_stuck and not at the returned bool. An incomplete checkpoint is retried; an error
// from the checkpoint itself ends the loop at once.
StoreResult<bool> checkpoint_wal(MetricsStore& store, SizeCut& cut, const StopPredicate& stop) {
  const std::uint64_t wal = emergency::wal_size(store);
  if (!cut.wal_mode || cut.wal_stuck || wal <= kWalCheckpointAbove) return true;
  WalCheckpointReport report;
  for (int attempt = 0; attempt <= kCheckpointRetries; ++attempt) {
    if (attempt > 0) {
      if (stop()) return std::unexpected(MetricsStoreError::cancelled());
      std::this_thread::sleep_for(kCheckpointPause);
    }
    auto done = cleanup::checkpoint(store);
    if (!done) return std::unexpected(std::move(done.error()));
    report = *done;
    if (report.complete()) return true;
  }
  // Sticky for this SizeCut: measure_and_reclaim and cut_by_size both stop on it, so no more rows
  // are deleted while the WAL cannot be emptied.
  cut.wal_stuck = true;
  log::warn("qel_metrics_store::emergency",
            "qel-executor: metrics emergency shrink stopped, WAL cannot be checkpointed while a reader holds a snapshot",
            {{"wal_bytes", wal},
             {"report", qel_observability::DebugText{fmt::format("WalCheckpointReport {{ busy: {}, log_frames: {}, checkpointed_frames: {} }}",
                                                                 report.busy, report.log_frames, report.checkpointed_frames)}},
             {"retries", kCheckpointRetries}});
  return false;
}

// Old operation hours of merged days, else the series hour layer when
// cutting it whole would be enough; the table cut, or empty.
StoreResult<std::string> cut_hours(MetricsStore& store, SizeCut& cut, const StopPredicate& stop) {
  const std::int32_t offset = ops_merge::store_utc_offset(store);
  auto bookmark = ops::catch_up_bookmark(store, offset);
  if (!bookmark) return std::unexpected(std::move(bookmark.error()));
  // Operation hours at or after cap are out of reach here: the oldest-row query, the day merge and
  // the delete are all bounded by the earlier of these two times.
  const std::int64_t cap = std::min(ops_merge::local_day_start(cut.protect_from, offset), *bookmark);
  std::uint64_t hours = 0;
  std::uint64_t days = 0;
  // Goes on day by day until about one batch of hours is gone. With a batch of 1000, a pass that
  // deletes 400 rows leads to another pass, which may first merge the next day. A batch setting of
  // 0 skips the loop entirely.
  while (store.config().cleanup_batch_rows > 0) {
    if (stop()) return std::unexpected(MetricsStoreError::cancelled());
    auto oldest = sql::query_optional_int(store.connection(), "SELECT MIN(ts) FROM ops_1h WHERE ts < ?1", {cap});
    if (!oldest) return std::unexpected(std::move(oldest.error()));
    if (!*oldest) break;
    auto merged = ops::day_merge_watermark(store);
    if (!merged) return std::unexpected(std::move(merged.error()));
    // The watermark is exclusive: hours below it are already merged into days. An oldest hour at
    // or past it must be merged before it may be deleted, or its data would be lost to the day
    // table.
    if (*merged <= **oldest) {
      const DayRange range = ops_merge::day_range(offset, *merged, **oldest);
      // A range reaching past cap would merge protected hours, so the hour cut ends here.
      if (range.end > cap) break;
      auto written = ops_merge::merge_days(store, range.end, stop);
      // Only cancellation and a busy database are passed up. Another merge failure counts as zero
      // days, and the watermark read again below decides whether the cut can go on.
      if (!written && (written.error().kind() == MetricsStoreError::Kind::Cancelled || busy::is_busy(written.error()))) {
        return std::unexpected(std::move(written.error()));
      }
      days += written.value_or(0);
      auto again = ops::day_merge_watermark(store);
      if (!again) return std::unexpected(std::move(again.error()));
      // The merge did not reach the end of the range, so the hours there must stay. The totals so
      // far are stored, and this return also bypasses the series hour layer; an empty name tells
      // cut_by_size that nothing was cut.
      if (*again < range.end) {
        cut.merged_operation_days += days;
        cut.deleted_operation_hours += hours;
        return std::string(hours > 0 ? "ops_1h" : "");
      }
    }
    // Read anew because the merge above may have moved it. The delete uses the smaller of cap and
    // this edge, so neither protected nor unmerged hours are removed.
    auto edge = ops::day_merge_watermark(store);
    if (!edge) return std::unexpected(std::move(edge.error()));
    auto deleted = cleanup::delete_batch(store, cleanup::delete_older_text("ops_1h"), std::min(cap, *edge), stop);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    hours += *deleted;
    if (*deleted == 0 || hours >= store.config().cleanup_batch_rows) break;
  }
  cut.merged_operation_days += days;
  if (hours > 0) {
    cut.deleted_operation_hours += hours;
    return std::string("ops_1h");
  }
  // Decided once per SizeCut. Later rounds reuse the answer, so a layer found worth cutting keeps
  // being cut batch by batch without measuring it again.
  if (cut.hour_layer == SizeCut::HourLayer::Undecided) {
    const auto started = store.clock().steady_now();
    auto objects = series_read::table_objects(store, "points_1h");
    if (!objects) return std::unexpected(std::move(objects.error()));
    auto page = cleanup::pragma_value(store, "page_size");
    if (!page) return std::unexpected(std::move(page.error()));
    auto bytes = table_bytes(store, "points_1h");
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto size = cleanup::file_size(store);
    if (!size) return std::unexpected(std::move(size.error()));
    // An emptied table or index still keeps its root page, so one page per object is not counted
    // as gain. With two objects, 4096-byte pages and 409600 bytes in use, the gain is 401408. A
    // file of 1000000 bytes would then drop to 598592, which passes a limit of 600000.
    const std::int64_t layer_bytes = std::max<std::int64_t>(*bytes - static_cast<std::int64_t>(objects->size()) * *page, 0);
    const std::int64_t after = std::max<std::int64_t>(*size - layer_bytes, 0);
    const bool allowed = static_cast<std::uint64_t>(after) <= cut.size_limit_bytes;
    log::info(kTarget,
              "qel-executor: series hour layer checked before cutting it for the size limit (it is kept when cutting it "
              "cannot bring the file under the limit)",
              {{"allowed", allowed},
               {"layer_bytes", layer_bytes},
               {"file_size_bytes", *size},
               {"size_limit_bytes", cut.size_limit_bytes},
               {"duration_ms", static_cast<std::int64_t>(detail::elapsed_ms(store.clock(), started).count())}});
    cut.hour_layer = allowed ? SizeCut::HourLayer::Cut : SizeCut::HourLayer::Keep;
  }
  if (cut.hour_layer != SizeCut::HourLayer::Cut) return std::string();
  // The hour layer is cut without a rollup watermark, so these points are removed for good. One
  // call takes one batch, and the caller measures the file before asking for more.
  auto deleted = delete_layer_batch(store, Layer::Hour, kMax);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  cut.deleted_points += *deleted;
  return std::string(*deleted > 0 ? "points_1h" : "");
}

// The first cut in the fixed order that deletes anything; the table cut.
StoreResult<std::string> next_cut(MetricsStore& store, SizeCut& cut, const StopPredicate& stop) {
  // Each step returns as soon as it has deleted something, so the file is measured between cuts
  // and a later table is touched only when the earlier ones yield nothing. The order runs from raw
  // calls through five-minute query points and the finer series layers to the hours.
  auto calls = delete_oldest_calls(store, batch_rows(store));
  if (!calls) return std::unexpected(std::move(calls.error()));
  if (*calls > 0) {
    cut.deleted_calls += *calls;
    return std::string("ops_raw");
  }
  auto folded = query_stats::hour_watermark(store);
  if (!folded) return std::unexpected(std::move(folded.error()));
  // Only points below the hour watermark go, as those are already folded into hours. With no
  // watermark yet the cutoff is 0, which keeps every point with a ts of 0 or later.
  auto queries = delete_now(store,
                            "DELETE FROM query_stats_5m WHERE (query_id, ts) IN (SELECT query_id, ts FROM query_stats_5m "
                            "WHERE ts < ?1 ORDER BY ts LIMIT ?2)",
                            {folded->value_or(0), batch_rows(store)});
  if (!queries) return std::unexpected(std::move(queries.error()));
  if (*queries > 0) {
    cut.deleted_query_points += *queries;
    return std::string("query_stats_5m");
  }
  // Each layer is paired with the next coarser one, whose rollup watermark is the cutoff. Points
  // not yet rolled up therefore stay, even if the file remains over the limit.
  for (const auto& [layer, next] : {std::pair{Layer::Raw, Layer::Minute}, std::pair{Layer::Minute, Layer::FiveMinute},
                                    std::pair{Layer::FiveMinute, Layer::Hour}}) {
    auto watermark = read_rollup_watermark(store, next);
    if (!watermark) return std::unexpected(std::move(watermark.error()));
    auto points = delete_layer_batch(store, layer, *watermark);
    if (!points) return std::unexpected(std::move(points.error()));
    if (*points > 0) {
      cut.deleted_points += *points;
      return std::string(table_of(layer));
    }
  }
  return cut_hours(store, cut, stop);
}

// Outcome of cut_ops_raw. The bytes field is the last measured size, and stalled is set only when
// the table is still above the ceiling after a round that deleted nothing or freed too little.
struct RawCut {
  std::uint64_t deleted = 0;
  std::int64_t bytes = 0;
  bool stalled = false;
};

// Works in rounds: estimate the rows to drop from the average row size, delete them in batches,
// then measure again. The estimate can miss because SQLite frees whole pages, not rows.
StoreResult<RawCut> cut_ops_raw(MetricsStore& store, std::int64_t ceiling, const StopPredicate& stop) {
  auto bytes = table_bytes(store, "ops_raw");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  RawCut out{0, *bytes, false};
  for (int attempt = 0; attempt < kRawAttempts && out.bytes > ceiling; ++attempt) {
    if (stop()) return std::unexpected(MetricsStoreError::cancelled());
    auto count = sql::query_optional_int(store.connection(), "SELECT COUNT(*) FROM ops_raw");
    if (!count) return std::unexpected(std::move(count.error()));
    auto page = cleanup::pragma_value(store, "page_size");
    if (!page) return std::unexpected(std::move(page.error()));
    const std::int64_t excess = std::max<std::int64_t>(out.bytes - ceiling, 0);
    // Takes the share of rows matching the excess plus one spare page. For 1000 rows in 1000000
    // bytes with a ceiling of 800000 and 4096-byte pages, that is 1000 * 204096 / 1000000 =
    // 204.096, rounded up to 205. The loop condition keeps the divisor above the ceiling, hence
    // above zero.
    const long double share = static_cast<long double>(std::max<std::int64_t>(count->value_or(0), 0)) *
                              static_cast<long double>(excess + *page) / static_cast<long double>(out.bytes);
    std::int64_t rows = share >= static_cast<long double>(kMax) ? kMax : static_cast<std::int64_t>(std::ceil(share));
    std::uint64_t this_attempt = 0;
    while (rows > 0) {
      if (stop()) return std::unexpected(MetricsStoreError::cancelled());
      auto deleted = delete_oldest_calls(store, std::min(batch_rows(store), rows));
      if (!deleted) return std::unexpected(std::move(deleted.error()));
      // Nothing left to delete, or a batch size of 0; without this exit the loop would not end.
      if (*deleted == 0) break;
      rows -= static_cast<std::int64_t>(*deleted);
      this_attempt += *deleted;
    }
    auto fresh = table_bytes(store, "ops_raw");
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    out.deleted += this_attempt;
    // Demands that a round frees at least half of the excess. With 1000000 bytes and a ceiling of
    // 800000, a new size of 950000 freed 50000 of the required 100000, so the cut stops instead of
    // deleting ever more rows for little space.
    const bool freed_half = out.bytes - *fresh >= (out.bytes - ceiling) / 2;
    if (this_attempt == 0 || !freed_half) {
      out.bytes = *fresh;
      out.stalled = *fresh > ceiling;
      return out;
    }
    out.bytes = *fresh;
  }
  return out;
}

}  // namespace

// Adds up the pages of every object that table_objects lists for the table. These are whole pages,
// so rows deleted from a page that stays in use do not lower the result. Reading dbstat walks the
// b-tree, which makes this costly on large tables.
StoreResult<std::int64_t> table_bytes(MetricsStore& store, std::string_view table) {
  auto names = series_read::table_objects(store, table);
  if (!names) return std::unexpected(std::move(names.error()));
  std::int64_t total = 0;
  for (const auto& name : *names) {
    // SUM over no rows is NULL, which is counted as 0 below.
    auto bytes = sql::query_optional_int(store.connection(), "SELECT SUM(pgsize) FROM dbstat WHERE name = ?1 AND aggregate = TRUE",
                                         {std::string_view(name)});
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    total += bytes->value_or(0);
  }
  return total;
}

// Returns the file size after giving back what can be given back without deleting rows. Repeats
// while the file is over the limit and each pass makes it smaller; a stuck WAL or zero reclaimed
// pages ends it with the last size.
StoreResult<std::int64_t> measure_and_reclaim(MetricsStore& store, SizeCut& cut, const StopPredicate& stop) {
  auto size = cleanup::file_size(store);
  if (!size) return size;
  while (over(*size, cut.size_limit_bytes)) {
    if (stop()) return std::unexpected(MetricsStoreError::cancelled());
    auto checkpointed = checkpoint_wal(store, cut, stop);
    if (!checkpointed) return std::unexpected(std::move(checkpointed.error()));
    if (cut.wal_stuck) return *size;
    auto reclaimed = cleanup::reclaim_free_pages(store);
    if (!reclaimed) return std::unexpected(std::move(reclaimed.error()));
    if (*reclaimed == 0) return *size;
    auto again = cleanup::file_size(store);
    if (!again) return again;
    // No gain, so another pass would not help. The earlier size is returned, even if the file has
    // grown meanwhile.
    if (*again >= *size) return *size;
    size = again;
  }
  return *size;
}

// Success does not mean the file fits: a stuck WAL, nothing left to cut and a file that will not
// shrink also end without an error.
StoreResult<void> cut_by_size(MetricsStore& store, SizeCut& cut, const StopPredicate& stop) {
  auto size = measure_and_reclaim(store, cut, stop);
  if (!size) return std::unexpected(std::move(size.error()));
  if (!over(*size, cut.size_limit_bytes) || cut.wal_stuck) return {};
  // Rolling up and folding first moves the watermarks forward, which lets next_cut delete more of
  // the fine data without losing its summary. Both write rows, so the size is measured again
  // before any cut.
  if (auto rolled = rollup::run(store, cut.now, stop); !rolled) return std::unexpected(std::move(rolled.error()));
  if (auto folded = query_stats::fold_hours(store, cut.now, stop); !folded) return std::unexpected(std::move(folded.error()));
  size = measure_and_reclaim(store, cut, stop);
  if (!size) return std::unexpected(std::move(size.error()));
  if (!over(*size, cut.size_limit_bytes) || cut.wal_stuck) return {};
  for (;;) {
    if (stop()) return std::unexpected(MetricsStoreError::cancelled());
    const std::int64_t before = *size;
    auto table = next_cut(store, cut, stop);
    if (!table) return std::unexpected(std::move(table.error()));
    if (table->empty()) {
      log::warn(kTarget,
                "qel-executor: metrics file is over the size limit and nothing more is cut (recent operation hours, operation "
                "days, moments and dictionaries are never cut for the limit)",
                {{"file_size_bytes", *size},
                 {"size_limit_bytes", cut.size_limit_bytes},
                 {"series_hour_layer_kept", cut.hour_layer == SizeCut::HourLayer::Keep}});
      return {};
    }
    size = measure_and_reclaim(store, cut, stop);
    if (!size) return std::unexpected(std::move(size.error()));
    if (cut.wal_stuck) return {};
    // Every further round requires a smaller file than before. This both ends the loop and avoids
    // deleting data that buys no space.
    if (*size >= before) {
      log::warn(kTarget,
                "qel-executor: metrics file does not shrink after a cut, size limit left unenforced (auto_vacuum off or limit "
                "below schema size)",
                {{"table", *table}, {"file_size_bytes", *size}});
      return {};
    }
    if (!over(*size, cut.size_limit_bytes)) return {};
  }
}

StoreResult<std::uint64_t> enforce_ops_raw_limit(MetricsStore& store, const StopPredicate& stop) {
  const std::uint64_t limit = store.config().ops_raw_limit_bytes;
  auto size = cleanup::file_size(store);
  if (!size) return std::unexpected(std::move(size.error()));
  // Cheap way out: if the whole file fits, so does the table, and the costly page count is not
  // needed.
  if (!over(*size, limit)) return 0;
  auto largest = sql::query_optional_int(store.connection(), "SELECT MAX(id) FROM ops_raw");
  if (!largest) return std::unexpected(std::move(largest.error()));
  // An empty table, or no new highest id since the last settled check, means there is nothing to
  // do.
  if (!*largest || *largest == store.last_ops_raw_id()) return 0;
  const auto started = store.clock().steady_now();
  const auto ceiling = static_cast<std::int64_t>(std::min<std::uint64_t>(limit, kMax));
  auto cut = cut_ops_raw(store, ceiling, stop);
  if (!cut) return std::unexpected(std::move(cut.error()));
  // The id read before the cut is remembered, so calls written later cause a new check. It is left
  // unchanged when the rounds ran out while still making progress, which lets the next call
  // continue.
  if (cut->bytes <= ceiling || cut->stalled) store.last_ops_raw_id() = *largest;
  const auto duration = static_cast<std::int64_t>(detail::elapsed_ms(store.clock(), started).count());
  if (cut->bytes > ceiling) {
    log::warn("qel_metrics_store::ops",
              "qel-executor: raw operation calls still exceed their own size limit (stalled means the calls are not stored in "
              "time order)",
              {{"size_bytes", cut->bytes}, {"limit_bytes", limit}, {"deleted_calls", cut->deleted}, {"stalled", cut->stalled},
               {"duration_ms", duration}});
  } else {
    log::info("qel_metrics_store::ops", "qel-executor: raw operation calls checked against their own size limit",
              {{"size_bytes", cut->bytes}, {"limit_bytes", limit}, {"deleted_calls", cut->deleted}, {"duration_ms", duration}});
  }
  return cut->deleted;
}

}  // namespace qel_metrics_store::size_limit
