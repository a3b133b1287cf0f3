/*
 * Runs the maintenance pass over the metrics store: rolls data up into coarser layers, deletes
 * what has outlived its retention, enforces size limits, and finally checkpoints the write-ahead
 * log. run_maintenance drives one Pass, whose run method fills a shared MaintenanceReport step by
 * step. The order matters, because rollups, hour folding and day merging come before the deletions
 * that would remove their source rows. Deletions proceed in separately committed batches with the
 * stop predicate polled in between, so a cancelled or failed pass leaves its finished work in
 * place and the next pass carries on from there.
 */
#include "qel_metrics_store/maintenance.hpp"

#include <fmt/format.h>

#include <limits>

#include "qel_metrics_store/busy.hpp"
#include "qel_metrics_store/cleanup.hpp"
#include "qel_metrics_store/local_days.hpp"
#include "qel_metrics_store/ops.hpp"
#include "qel_metrics_store/query_stats.hpp"
#include "qel_metrics_store/size_limit.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_observability/log.hpp"
#include "sql.hpp"
#include "transaction.hpp"

namespace qel_metrics_store::maintenance {

namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel_metrics_store::cleanup";
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A retention too long to subtract saturates at the smallest time, and then no row counts as older
// than the cutoff.
std::int64_t before(std::int64_t now, std::chrono::seconds age) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(now, age.count(), &out)) return kMin;
  return out;
}

// Builds a filter that leaves out the kinds listed in kChangeKinds. The ceiling uses it both to
// count and to delete, so those kinds neither use up the ceiling nor fall to it.
std::string change_kinds_condition() {
  std::string kinds;
  for (const auto kind : kChangeKinds) kinds += fmt::format("{}'{}'", kinds.empty() ? "" : ", ", kind);
  return fmt::format("kind NOT IN ({})", kinds);
}

// Autocommit delete batches of one statement until a batch comes back short.
StoreResult<std::uint64_t> trim(MetricsStore& store, const StopPredicate& stop, const std::string& text,
                                const std::function<std::vector<sql::Param>()>& params, std::uint64_t full) {
  std::uint64_t total = 0;
  for (;;) {
    // Polled before each batch; batches already committed stay deleted when the caller gets the
    // cancellation.
    if (stop()) return std::unexpected(MetricsStoreError::cancelled());
    auto statement = sql::Statement::prepare(store.connection(), text);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = statement->rebind(params()); !bound) return std::unexpected(std::move(bound.error()));
    if (auto ran = statement->run(); !ran) return std::unexpected(std::move(ran.error()));
    // Read straight after the delete, because SQLite's change count reflects the latest write on
    // the connection.
    const auto deleted = static_cast<std::uint64_t>(sql::changed_rows(store.connection()));
    // Each batch has committed by now, so other users of the file can get in between two batches.
    store.yield_after_commit();
    total += deleted;
    // The zero test matters when full is 0: no batch could then be short, and the loop would not
    // end.
    if (deleted < full || deleted == 0) return total;
  }
}

StoreResult<std::uint64_t> trim_moments_by_kind(MetricsStore& store, std::int64_t now, const StopPredicate& stop) {
  // The configured size is unsigned while the bound parameter is signed, hence the clamp.
  const auto rows = static_cast<std::int64_t>(std::min<std::uint64_t>(store.config().cleanup_batch_rows, INT64_MAX));
  std::uint64_t total = 0;
  for (const auto& [kind, age] : store.config().retention.moment_kinds) {
    // The comparison in the statement is strict: with now 10000 and age 3600, a moment at 6400
    // stays and one at 6399 goes.
    const std::int64_t cutoff = before(now, age);
    auto deleted = trim(store, stop,
                        "DELETE FROM moments WHERE id IN (SELECT id FROM moments WHERE kind = ?1 AND ts < ?2 ORDER BY ts, id LIMIT ?3)",
                        [&] { return std::vector<sql::Param>{std::string_view(kind), cutoff, rows}; },
                        store.config().cleanup_batch_rows);
    if (!deleted) return deleted;
    total += *deleted;
  }
  return total;
}

// Deletes the oldest rows above the limit and counts again each round. With 2500 rows, a limit of
// 1000 and batches of 1000, the excess of 1500 takes one batch of 1000 and one of 500, and the
// third count ends the loop.
StoreResult<std::uint64_t> trim_moments_to_ceiling(MetricsStore& store, const StopPredicate& stop) {
  const std::string condition = change_kinds_condition();
  std::uint64_t total = 0;
  for (;;) {
    auto count = sql::query_optional_int(store.connection(), fmt::format("SELECT COUNT(*) FROM moments WHERE {}", condition));
    if (!count) return std::unexpected(std::move(count.error()));
    const std::int64_t excess = count->value_or(0) - static_cast<std::int64_t>(std::min<std::uint64_t>(store.config().max_moments, INT64_MAX));
    if (excess <= 0) return total;
    // Asked after the excess check, so a table already within its limit returns normally even when
    // a stop is pending.
    if (stop()) return std::unexpected(MetricsStoreError::cancelled());
    const std::int64_t rows = std::min<std::int64_t>(static_cast<std::int64_t>(std::min<std::uint64_t>(store.config().cleanup_batch_rows, INT64_MAX)), excess);
    if (auto ran = sql::execute(store.connection(),
                                fmt::format("DELETE FROM moments WHERE id IN (SELECT id FROM moments WHERE {} ORDER BY ts, id LIMIT ?1)", condition),
                                {rows});
        !ran) {
      return std::unexpected(std::move(ran.error()));
    }
    const auto deleted = static_cast<std::uint64_t>(sql::changed_rows(store.connection()));
    store.yield_after_commit();
    total += deleted;
    // A batch that removes nothing cannot bring the count down, so the loop gives up instead of
    // repeating it forever.
    if (deleted == 0) return total;
  }
}

// A fragment for statements that name the series table s. A new point layer has to be added here,
// or series that have points only in that layer would pass as empty.
constexpr std::string_view kEmptySeries =
    "NOT EXISTS (SELECT 1 FROM points_raw p WHERE p.series_id = s.id) AND "
    "NOT EXISTS (SELECT 1 FROM points_1m p WHERE p.series_id = s.id) AND "
    "NOT EXISTS (SELECT 1 FROM points_5m p WHERE p.series_id = s.id) AND "
    "NOT EXISTS (SELECT 1 FROM points_1h p WHERE p.series_id = s.id)";
constexpr std::string_view kEmptySincePrefix = "series.empty_since.";

// Series without a point in any layer: per-process series would otherwise
// pile up for good. The file keeps no registration time, so a series counts
// as old once it has stayed empty for the longest retention of the layers,
// noted in a meta record when a pass first finds it empty; a series that is
// written again loses its record.
StoreResult<std::uint64_t> delete_empty_series(MetricsStore& store, std::int64_t now, const StopPredicate& stop) {
  if (stop()) return std::unexpected(MetricsStoreError::cancelled());
  const Retention& keep = store.config().retention;
  // The longest of the four retentions counts. With a retention of 500, a series noted at 1000
  // stays while now is 1400, as the cutoff is 900, and goes at 1500.
  const std::int64_t cutoff = before(now, std::max({keep.points_raw, keep.points_1m, keep.points_5m, keep.points_1h}));
  const auto rows = static_cast<std::int64_t>(std::min<std::uint64_t>(store.config().cleanup_batch_rows, INT64_MAX));
  const auto prefix_length = static_cast<std::int64_t>(kEmptySincePrefix.size());
  // Deleting comes before noting, so a series first found empty in this pass is not removed by it.
  // Emptiness is tested again here, since points may have arrived after the note was written. The
  // note is stored as text, and the cast makes the comparison numeric.
  auto deleted = trim(store, stop,
                      fmt::format("DELETE FROM series WHERE id IN (SELECT s.id FROM series s JOIN meta m ON m.key = ?1 || s.id "
                                  "WHERE CAST(m.value AS INTEGER) <= ?2 AND {} LIMIT ?3)",
                                  kEmptySeries),
                      [&] { return std::vector<sql::Param>{kEmptySincePrefix, cutoff, rows}; }, store.config().cleanup_batch_rows);
  if (!deleted) return deleted;
  // Forgetting and noting share one transaction, so the notes change together or not at all.
  auto noted = detail::in_write_transaction(store, [&]() -> StoreResult<void> {
    // Drops the notes of series that have points again and of those just deleted above, since
    // neither is among the empty ones. The prefix is compared with substr because LIKE would read
    // its underscore as a wildcard.
    if (auto forgotten = sql::execute(store.connection(),
                                      fmt::format("DELETE FROM meta WHERE substr(key, 1, ?2) = ?1 AND CAST(substr(key, ?2 + 1) AS "
                                                  "INTEGER) NOT IN (SELECT s.id FROM series s WHERE {})",
                                                  kEmptySeries),
                                      {kEmptySincePrefix, prefix_length});
        !forgotten) {
      return forgotten;
    }
    // An existing note is kept as it is; writing the current time over it on each pass would
    // restart the waiting period, and the series would never grow old.
    return sql::execute(store.connection(),
                        fmt::format("INSERT INTO meta (key, value) SELECT ?1 || s.id, ?2 FROM series s WHERE {} AND "
                                    "NOT EXISTS (SELECT 1 FROM meta m WHERE m.key = ?1 || s.id)",
                                    kEmptySeries),
                        {kEmptySincePrefix, std::to_string(now)});
  });
  if (!noted) return std::unexpected(std::move(noted.error()));
  return deleted;
}

StoreResult<std::uint64_t> delete_older(MetricsStore& store, std::string_view table, std::int64_t cutoff, const StopPredicate& stop) {
  return cleanup::delete_batch(store, cleanup::delete_older_text(table), cutoff, stop);
}

// Carries the arguments of one pass for its steps. The store and the stop predicate are held by
// reference and must outlive the object; now is fixed at construction, so all cutoffs of a pass
// derive from the same moment.
class Pass {
 public:
  Pass(MetricsStore& store, std::int64_t now, const StopPredicate& stop) : store_(store), now_(now), stop_(stop) {}

  StoreResult<void> run(MaintenanceReport& report) {
    if (stop_()) return std::unexpected(MetricsStoreError::cancelled());
    // Rolling up first moves the watermarks forward, and cut_layers deletes no further than those
    // allow.
    auto rolled = rollup::run(store_, now_, stop_);
    if (!rolled) return std::unexpected(std::move(rolled.error()));
    report.rollup = *rolled;
    if (auto folded = query_stats::fold_hours(store_, now_, stop_); !folded) return std::unexpected(std::move(folded.error()));
    // Taken after the rollup and the hour folding, so the logged duration leaves both out.
    const auto started = store_.clock().steady_now();
    const Retention& keep = store_.config().retention;
    // A merge that failed has logged why; only a stop or a busy file ends
    // the pass, so that the worker's busy retry runs it again.
    auto merged = ops_merge::merge_days(store_, before(now_, keep.ops_1h), stop_);
    if (!merged && (merged.error().kind() == MetricsStoreError::Kind::Cancelled || busy::is_busy(merged.error()))) {
      return std::unexpected(std::move(merged.error()));
    }
    // Reads as zero after a tolerated merge failure. The hours that were not merged survive,
    // because cut_operations stops at the merge watermark.
    report.ops_days_merged = merged.value_or(0);
    if (auto ops = cut_operations(); !ops) {
      return std::unexpected(std::move(ops.error()));
    } else {
      report.ops_by_age = *ops;
    }
    if (auto points = cut_layers(); !points) {
      return std::unexpected(std::move(points.error()));
    } else {
      report.points_by_age = *points;
    }
    if (stop_()) return std::unexpected(MetricsStoreError::cancelled());
    auto by_age = delete_older(store_, "moments", before(now_, keep.moments), stop_);
    if (!by_age) return std::unexpected(std::move(by_age.error()));
    auto by_kind = trim_moments_by_kind(store_, now_, stop_);
    if (!by_kind) return std::unexpected(std::move(by_kind.error()));
    // Runs after both age cuts, so the ceiling is measured against what they left.
    auto by_ceiling = trim_moments_to_ceiling(store_, stop_);
    if (!by_ceiling) return std::unexpected(std::move(by_ceiling.error()));
    report.moments = *by_age + *by_kind + *by_ceiling;
    auto queries = query_stats::cut_query_stats(store_, now_, stop_);
    if (!queries) return std::unexpected(std::move(queries.error()));
    report.query_stats_by_age = *queries;
    auto raw = size_limit::enforce_ops_raw_limit(store_, stop_);
    if (!raw) return std::unexpected(std::move(raw.error()));
    report.ops_raw_by_size = *raw;
    // Follows the layer cuts, which may have taken a series' last points. Series emptied by the
    // size cut further down are noticed in the next pass.
    auto empty = delete_empty_series(store_, now_, stop_);
    if (!empty) return std::unexpected(std::move(empty.error()));
    report.series_without_points = *empty;
    // Deleting rows leaves free pages inside a SQLite file, so they are reclaimed before the size
    // cut and the final size reading.
    if (auto reclaimed = cleanup::reclaim_free_pages(store_); !reclaimed) return std::unexpected(std::move(reclaimed.error()));
    SizeCut cut;
    cut.now = now_;
    cut.protect_from = before(now_, store_.config().ops_hours_keep);
    cut.size_limit_bytes = store_.config().size_limit_bytes;
    auto sized = size_limit::cut_by_size(store_, cut, stop_);
    // Comes before the error check on purpose: a cut that stopped halfway has already deleted
    // rows, and the warning should still tell of them.
    report_size_cut(cut, report);
    if (!sized) return std::unexpected(std::move(sized.error()));
    auto size = cleanup::file_size(store_);
    if (!size) return std::unexpected(std::move(size.error()));
    report.file_size_bytes = static_cast<std::uint64_t>(*size);
    log::info(kTarget, "qel-executor: metrics cleanup finished",
              {{"points_by_age", report.points_by_age},
               {"points_by_size", report.points_by_size},
               {"ops_by_age", report.ops_by_age},
               {"ops_days_merged", report.ops_days_merged},
               {"ops_raw_by_size", report.ops_raw_by_size},
               {"ops_hours_by_size", report.ops_hours_by_size},
               {"moments", report.moments},
               {"query_stats_by_age", report.query_stats_by_age},
               {"query_stats_by_size", report.query_stats_by_size},
               {"series_without_points", report.series_without_points},
               {"file_size_bytes", report.file_size_bytes},
               {"duration_ms", static_cast<std::int64_t>(detail::elapsed_ms(store_.clock(), started).count())}});
    return {};
  }

 private:
  // Cuts the three operation tables, each at its own edge, and returns the sum. Only the hourly
  // table depends on other progress, as its rows feed the daily merge.
  StoreResult<std::uint64_t> cut_operations() {
    const Retention& keep = store_.config().retention;
    auto raw = delete_older(store_, "ops_raw", before(now_, keep.ops_raw), stop_);
    if (!raw) return raw;
    // Rounded down to a local day start so that the hours of a day go together. At offset 0, with
    // now 1000000 and a retention of 172800, the age cutoff 827200 becomes 777600.
    const std::int64_t day_edge = ops_merge::local_day_start(before(now_, keep.ops_1h), ops_merge::store_utc_offset(store_));
    auto merged_edge = ops::day_merge_watermark(store_);
    if (!merged_edge) return std::unexpected(std::move(merged_edge.error()));
    // The earlier edge wins: if merging has reached only 691200, hours from there on stay although
    // they are past their age.
    auto hours = delete_older(store_, "ops_1h", std::min(*merged_edge, day_edge), stop_);
    if (!hours) return hours;
    auto days = delete_older(store_, "ops_1d", before(now_, keep.ops_1d), stop_);
    if (!days) return days;
    return *raw + *hours + *days;
  }

  StoreResult<std::uint64_t> cut_layers() {
    const Retention& keep = store_.config().retention;
    const std::pair<Layer, std::chrono::seconds> layers[] = {
        {Layer::Raw, keep.points_raw}, {Layer::Minute, keep.points_1m}, {Layer::FiveMinute, keep.points_5m}, {Layer::Hour, keep.points_1h}};
    std::uint64_t total = 0;
    for (const auto& [layer, age] : layers) {
      if (stop_()) return std::unexpected(MetricsStoreError::cancelled());
      std::int64_t cutoff = before(now_, age);
      // The next layer is found by adding one to the enum value, so the enumerators must stay
      // consecutive from fine to coarse. The hourly layer has no coarser one to wait for and is
      // cut by age alone.
      if (layer != Layer::Hour) {
        // Never below what the next layer has rolled up.
        auto rolled = read_rollup_watermark(store_, static_cast<Layer>(static_cast<int>(layer) + 1));
        if (!rolled) return std::unexpected(std::move(rolled.error()));
        // With an age cutoff of 96400 and the next layer rolled up to 90000, points from 90000 on
        // are kept.
        cutoff = std::min(cutoff, *rolled);
      }
      auto deleted = delete_older(store_, table_of(layer), cutoff, stop_);
      if (!deleted) return deleted;
      total += *deleted;
    }
    return total;
  }

  MetricsStore& store_;
  std::int64_t now_;
  const StopPredicate& stop_;
};

}  // namespace

// Adds to the counters instead of setting them, because the raw-call and merged-day fields already
// hold results of earlier steps in the pass.
void report_size_cut(const SizeCut& cut, MaintenanceReport& report) {
  report.points_by_size += cut.deleted_points;
  report.ops_raw_by_size += cut.deleted_calls;
  report.ops_hours_by_size += cut.deleted_operation_hours;
  report.ops_days_merged += cut.merged_operation_days;
  report.query_stats_by_size += cut.deleted_query_points;
  // Merged days are left out of this sum: merging alone moves rows without losing the totals'
  // source to the limit, so it raises no warning.
  if (cut.deleted_points + cut.deleted_calls + cut.deleted_operation_hours + cut.deleted_query_points == 0) return;
  log::warn(kTarget,
            "qel-executor: metrics file hit the size limit, raw operation calls, five-minute query points, series layers or old "
            "operation hours were cut",
            {{"deleted_points", cut.deleted_points},
             {"deleted_calls", cut.deleted_calls},
             {"deleted_operation_hours", cut.deleted_operation_hours},
             {"deleted_query_points", cut.deleted_query_points},
             {"size_limit_bytes", cut.size_limit_bytes}});
}

// Wraps a pass with the log handling. A cancelled pass returns at once without a checkpoint, while
// one that failed otherwise still gets it, since its finished batches are already in the log.
StoreResult<MaintenanceReport> run_maintenance(MetricsStore& store, std::int64_t now, const StopPredicate& stop) {
  MaintenanceReport report;
  // Cleared up front so that a value left by an earlier run does not carry over into this one.
  store.log_held() = false;
  auto passed = Pass(store, now, stop).run(report);
  if (!passed && passed.error().kind() == MetricsStoreError::Kind::Cancelled) return std::unexpected(std::move(passed.error()));
  // Catches a stop that arrived after the last check inside the pass. A real error from the pass
  // takes precedence over the cancellation, and a finished pass is reported as cancelled too.
  if (stop()) {
    if (!passed) return std::unexpected(std::move(passed.error()));
    return std::unexpected(MetricsStoreError::cancelled());
  }
  auto checkpoint = cleanup::checkpoint(store);
  if (passed) {
    if (!checkpoint) return std::unexpected(std::move(checkpoint.error()));
    // The pass leaves the log truncated where no reader holds it.
    if (checkpoint->complete()) {
      auto truncated = cleanup::truncate_wal(store);
      if (!truncated) return std::unexpected(std::move(truncated.error()));
      log::info(kTarget, "qel-executor: metrics WAL truncated after the maintenance pass",
                {{"truncated", *truncated}, {"wal_bytes", emergency::wal_size(store)}});
    }
    return report;
  }
  // The pass error is what the caller receives, so a second failure here is logged and does not
  // replace it.
  if (!checkpoint) {
    log::warn(kTarget, "metrics WAL checkpoint also failed after maintenance error", {{"error", to_string(checkpoint.error())}});
  }
  return std::unexpected(std::move(passed.error()));
}

}  // namespace qel_metrics_store::maintenance
