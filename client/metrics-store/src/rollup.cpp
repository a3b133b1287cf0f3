/*
 * Condenses stored samples into minute, five-minute and hour buckets, where a later step reads the
 * layer the step before it wrote. A step advances in passes: one transaction reads the watermark,
 * finds the oldest source row from there and clears the range's markers in `meta`; further
 * transactions then aggregate the series a few at a time. The last of them looks for signs that
 * the source changed meanwhile and, finding none, moves the watermark in the same commit;
 * otherwise the pass is repeated over the same buckets. The earliest bucket rewritten is carried
 * to the next step, which may therefore start behind its own watermark.
 */
#include "qel_metrics_store/rollup.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <map>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "qel_metrics_store/cleanup.hpp"
#include "qel_metrics_store/series_read.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_metrics_store/thresholds.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_observability/log.hpp"
#include "sql.hpp"
#include "transaction.hpp"

namespace qel_metrics_store::rollup {

namespace {

constexpr std::string_view kTarget = "qel_metrics_store::rollup";
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Series written per transaction; more of them would hold the write lock longer at a stretch.
constexpr std::size_t kChunk = 8;
// Disturbed passes in a row before a step gives up; a pass that completes starts the count again.
constexpr unsigned kAttempts = 3;
// A pass rolls this many buckets of each series, so that a backlog commits
// at least as many a transaction; a live store has a few to roll.
constexpr std::int64_t kBucketsPerPass = 10'000;
// A transaction that wrote this many buckets is followed by a checkpoint:
// a backlog's write-ahead log never outgrows the store.
constexpr std::int64_t kCheckpointAfter = 1'000;

// The select lists below are matched to these names by position, so the order must change in both
// places together.
constexpr std::string_view kBucketColumns = "series_id, ts, min_value, avg_value, max_value, sample_count";
// Begins with a comma so that it can be appended to the bucket columns or left out whole, as it is
// for hours.
constexpr std::string_view kKeptColumns = ", first_ts, last_ts, beyond_samples, beyond_level";

// A raw point's bucket keeps its first and last sample times and how many
// samples lay beyond the series' norm (`levels`, null without one).
constexpr std::string_view kRawList =
    "MIN(p.value), AVG(p.value), MAX(p.value), COUNT(*), MIN(p.ts), MAX(p.ts), "
    "SUM(CASE WHEN l.higher THEN p.value >= l.level ELSE p.value <= l.level END), l.level";
// Averages are weighed by their samples: one sample at 10 and three at 20 give (10 + 60) / 4 =
// 17.5, where a plain mean of the two rows would give 15.
constexpr std::string_view kWeightedList =
    "MIN(min_value), SUM(avg_value * sample_count) / SUM(sample_count), MAX(max_value), SUM(sample_count)";
// Five minutes keep what their minutes kept, where every minute kept it
// against one norm.
constexpr std::string_view kKeptList =
    ", CASE WHEN COUNT(first_ts) = COUNT(*) THEN MIN(first_ts) END, CASE WHEN COUNT(last_ts) = COUNT(*) THEN MAX(last_ts) END, "
    "CASE WHEN COUNT(beyond_level) = COUNT(*) AND MIN(beyond_level) = MAX(beyond_level) THEN SUM(beyond_samples) END, "
    "CASE WHEN COUNT(beyond_level) = COUNT(*) AND MIN(beyond_level) = MAX(beyond_level) THEN MIN(beyond_level) END";

struct Step {
  Layer source;
  Layer target;
};
// Finest first, since a step's target is the next one's source. `run` pairs these by index with
// the report's fields.
constexpr std::array<Step, 3> kSteps{{{Layer::Raw, Layer::Minute}, {Layer::Minute, Layer::FiveMinute}, {Layer::FiveMinute, Layer::Hour}}};

std::string marker_prefix(const Step& step) { return fmt::format("rollup_revision_{}_", table_of(step.source)); }

// A marker's key is the prefix followed by a time. For a prefix of 27 characters, ?1 is 27 and ?3
// is 28, as substr counts from 1. The cast makes the range test numeric: as text, "900" would sort
// after "1200".
constexpr std::string_view kMarkerRange =
    "substr(key, 1, ?1) = ?2 AND CAST(substr(key, ?3) AS INTEGER) >= ?4 AND CAST(substr(key, ?3) AS INTEGER) < ?5";

// The statements of one step, formatted from its table names.
struct StepSql {
  std::string min_ts;
  // Pages by the last id seen rather than by an offset, so series that appear or vanish between
  // transactions do not shift the pages.
  std::string ids;
  std::string gap;
  std::string delete_markers;
  std::string find_marker;
  // Bound as a view into this string, so the StepSql has to outlive the statements' runs;
  // `run_step` keeps one for all its passes.
  std::string prefix;

  // Table names cannot be bound as SQL parameters, so they are formatted into the text; times, ids
  // and the prefix are bound.
  explicit StepSql(const Step& step)
      : min_ts(fmt::format("SELECT MIN(ts) FROM {} WHERE ts >= ?1 AND ts < ?2", table_of(step.source))),
        ids(fmt::format("SELECT DISTINCT series_id FROM {} WHERE ts >= ?1 AND ts < ?2 AND series_id > ?3 "
                        "ORDER BY series_id LIMIT ?4",
                        table_of(step.source))),
        gap(fmt::format("SELECT 1 FROM {} WHERE ts >= ?1 AND ts < ?2 LIMIT 1", table_of(step.source))),
        delete_markers(fmt::format("DELETE FROM meta WHERE {}", kMarkerRange)),
        find_marker(fmt::format("SELECT 1 FROM meta WHERE {} LIMIT 1", kMarkerRange)),
        prefix(marker_prefix(step)) {}
};

// The raw step binds each series with its norm, three parameters an id; the
// others bind the ids alone.
std::string insert_text(const Step& step, std::size_t ids) {
  const std::int64_t width = width_of(step.target);
  std::string placeholders;
  if (step.source == Layer::Raw) {
    for (std::size_t i = 0; i < ids; ++i) {
      // ?1 and ?2 are the time range, so the first series takes ?3 to ?5, the second ?6 to ?8, and
      // a full chunk of eight ends at ?26. `insert_chunk` must push id, level and direction in
      // this order.
      placeholders += fmt::format("{}(?{}, ?{}, ?{})", i == 0 ? "" : ", ", 3 * i + 3, 3 * i + 4, 3 * i + 5);
    }
    // Integer division puts a sample in its bucket: with a width of 60, a time of 125 gives 125 /
    // 60 * 60 = 120. For a series without a norm the comparisons yield null, and so does their
    // sum: "not measured" stays distinct from zero samples beyond.
    return fmt::format(
        "WITH levels(id, level, higher) AS (VALUES {0})\n"
        "INSERT OR REPLACE INTO {1} ({2}{3})\n"
        "SELECT p.series_id, (p.ts / {4}) * {4}, {5} FROM levels l JOIN points_raw p ON p.series_id = l.id "
        "WHERE p.ts >= ?1 AND p.ts < ?2 GROUP BY p.series_id, p.ts / {4}",
        placeholders, table_of(step.target), kBucketColumns, kKeptColumns, width, kRawList);
  }
  for (std::size_t i = 0; i < ids; ++i) placeholders += fmt::format("{}?{}", i == 0 ? "" : ", ", i + 3);
  // Raw sources have returned above, so the target here is five minutes or an hour, and hour rows
  // are written without the kept columns.
  const bool kept = step.target == Layer::FiveMinute;
  return fmt::format(
      "INSERT OR REPLACE INTO {} ({}{})\n"
      "SELECT series_id, (ts / {}) * {}, {}{} FROM {} WHERE ts >= ?1 AND ts < ?2 AND series_id IN ({}) "
      "GROUP BY series_id, ts / {}",
      table_of(step.target), kBucketColumns, kept ? kKeptColumns : "", width, width, kWeightedList, kept ? kKeptList : "",
      table_of(step.source), placeholders, width);
}

// Each series' norm in force for this run, read once.
class Norms {
 public:
  static StoreResult<Norms> load(MetricsStore& store) {
    auto rows = thresholds::norms_for(store);
    if (!rows) return std::unexpected(std::move(rows.error()));
    auto cores = thresholds::server_cores(store);
    if (!cores) return std::unexpected(std::move(cores.error()));
    return Norms(std::move(*rows), *cores);
  }

  // Looks the series' name up on first use and remembers the answer. A series with no name found
  // or no norm is remembered as empty too, so it is not asked for again in this run.
  StoreResult<std::optional<series_read::Level>> of(MetricsStore& store, std::int64_t series_id) {
    if (auto known = levels_.find(series_id); known != levels_.end()) return known->second;
    auto name = sql::cached_text(store.statements(), "SELECT name FROM series WHERE id = ?1", {series_id});
    if (!name) return std::unexpected(MetricsStoreError(std::move(name.error())));
    std::optional<series_read::Level> level;
    if (*name) {
      if (const auto norm = thresholds::series_norm(rows_, **name, cores_)) level = series_read::Level{norm->warn, norm->higher_is_worse};
    }
    return levels_.emplace(series_id, level).first->second;
  }

 private:
  Norms(std::vector<NormRow> rows, std::uint32_t cores) : rows_(std::move(rows)), cores_(cores) {}
  std::vector<NormRow> rows_;
  std::uint32_t cores_;
  std::map<std::int64_t, std::optional<series_read::Level>> levels_;
};

// Carries out one run. It keeps references to the store and the stop predicate, so both must
// outlive it.
class Runner {
 public:
  Runner(MetricsStore& store, const StopPredicate& stop) : store_(store), stop_(stop) {}

  StoreResult<RollupReport> run(std::int64_t now) {
    const auto started = store_.clock().steady_now();
    auto norms = Norms::load(store_);
    if (!norms) return std::unexpected(std::move(norms.error()));
    norms_.emplace(std::move(*norms));
    RollupReport report;
    // In the order of `kSteps`.
    std::array<std::uint64_t*, 3> fields{&report.minute_buckets, &report.five_minute_buckets, &report.hour_buckets};
    std::optional<std::int64_t> carry;
    // A held log ends the run early but not as a failure: the report keeps what was written and
    // leaves the remaining steps at zero.
    for (std::size_t i = 0; i < kSteps.size() && !store_.log_held(); ++i) {
      if (stop_()) return std::unexpected(MetricsStoreError::cancelled());
      // The target bucket that contains `now` is still filling and is left out: at 1000, minutes
      // are rolled up to 960 and five minutes up to 900.
      auto rolled = run_step(kSteps[i], bucket_start(now, width_of(kSteps[i].target)), carry);
      if (!rolled) return std::unexpected(std::move(rolled.error()));
      *fields[i] = rolled->rows;
      carry.reset();
      // Aligned down to the next step's width, because one changed minute alters the whole coarser
      // bucket around it: a minute at 43620 makes the five-minute step start no later than 43500.
      if (rolled->earliest && i + 1 < kSteps.size()) carry = bucket_start(*rolled->earliest, width_of(kSteps[i + 1].target));
    }
    qel_observability::info(kTarget, "qel-executor: metrics rollup finished",
                            {{"minute_buckets", report.minute_buckets},
                             {"five_minute_buckets", report.five_minute_buckets},
                             {"hour_buckets", report.hour_buckets},
                             {"transactions", stats_.transactions},
                             {"max_begin_wait_ms", stats_.begin_wait_ms()},
                             {"max_transaction_ms", stats_.transaction_ms()},
                             {"duration_ms", static_cast<std::int64_t>(detail::elapsed_ms(store_.clock(), started).count())}});
    return report;
  }

 private:
  struct StepOutcome {
    std::uint64_t rows = 0;
    // Stays empty when no pass completed, and then nothing is carried to the next step.
    std::optional<std::int64_t> earliest;
  };
  // Held: the log reached its bound beside a reader; the step goes on at
  // the next pass from its watermark.
  enum class Pass : std::uint8_t { StepFinished, BucketDone, Interfered, Held };
  struct PassOutcome {
    Pass kind = Pass::StepFinished;
    std::uint64_t rows = 0;
    std::int64_t first = 0;
  };

  // Repeats passes until no source rows are left before `step_end`, the log is held, or the source
  // keeps changing. Rows of a disturbed pass are not counted, since the repeat writes them again.
  StoreResult<StepOutcome> run_step(const Step& step, std::int64_t step_end, std::optional<std::int64_t> carry) {
    const StepSql sql(step);
    StepOutcome outcome;
    unsigned attempt = 0;
    for (;;) {
      auto pass = run_pass(step, sql, step_end, carry);
      if (!pass) return std::unexpected(std::move(pass.error()));
      if (pass->kind == Pass::StepFinished) return outcome;
      if (pass->kind == Pass::Held) {
        outcome.rows += pass->rows;
        return outcome;
      }
      if (pass->kind == Pass::BucketDone) {
        outcome.rows += pass->rows;
        outcome.earliest = std::min(outcome.earliest.value_or(pass->first), pass->first);
        // The carried start has served once a pass completes; kept, it would send the following
        // passes back to the same buckets. A disturbed pass leaves it in place for the retry.
        carry.reset();
        attempt = 0;
        continue;
      }
      if (++attempt >= kAttempts) {
        return std::unexpected(MetricsStoreError::rollup_source_changing(std::string(table_of(step.source)), kAttempts));
      }
    }
  }

  // Chooses the range of one pass and prepares it in a transaction of its own, then leaves the
  // aggregation to `roll_chunks`. The default outcome, StepFinished, means nothing was left to
  // roll.
  StoreResult<PassOutcome> run_pass(const Step& step, const StepSql& sql, std::int64_t step_end,
                                    std::optional<std::int64_t> carry) {
    if (stop_()) return std::unexpected(MetricsStoreError::cancelled());
    const std::int64_t width = width_of(step.target);
    const auto prefix_length = static_cast<std::int64_t>(sql.prefix.size());
    std::int64_t wm = 0;
    std::int64_t first = 0;
    std::int64_t end = 0;
    {
      auto transaction = detail::WriteTransaction::begin(store_, &stats_);
      if (!transaction) return std::unexpected(std::move(transaction.error()));
      auto read = read_rollup_watermark(store_, step.target);
      if (!read) return std::unexpected(std::move(read.error()));
      wm = *read;
      // The carry can only move the start back, never past the watermark, which would skip source
      // rows not yet rolled.
      const std::int64_t from = carry ? std::min(wm, *carry) : wm;
      if (from >= step_end) {
        if (auto done = transaction->commit(); !done) return std::unexpected(std::move(done.error()));
        return PassOutcome{};
      }
      // Starting from the oldest row present jumps over empty time, so a long stop costs no
      // passes.
      auto earliest = sql::cached_int(store_.statements(), sql.min_ts, {from, step_end});
      if (!earliest) return std::unexpected(std::move(earliest.error()));
      if (!*earliest) {
        // With no source rows up to `step_end`, the watermark still advances, so the next run does
        // not search this stretch again.
        if (auto written = write_rollup_watermark(store_, step.target, step_end); !written) {
          return std::unexpected(std::move(written.error()));
        }
        if (auto done = transaction->commit(); !done) return std::unexpected(std::move(done.error()));
        return PassOutcome{};
      }
      first = bucket_start(**earliest, width);
      const std::int64_t reach = width * kBucketsPerPass;
      // Tested before adding, as `first + reach` could overflow a signed integer. For minutes the
      // reach is 60 * 10,000 = 600,000 seconds, a little under seven days.
      end = first > kMax - reach ? step_end : std::min(step_end, first + reach);
      if (from < end) {
        // Old markers go before the source is read, so one found at the end of the pass must have
        // been written during it. The range starts at the beginning of the bucket that holds
        // `from`, as that whole bucket is rebuilt.
        auto deleted = sql::cached_run(store_.statements(), sql.delete_markers,
                                       {prefix_length, std::string_view(sql.prefix), prefix_length + 1,
                                        bucket_start(from, width), end});
        if (!deleted) return std::unexpected(std::move(deleted.error()));
      }
      // Has to commit before the aggregation begins: clearing markers after reading the source
      // could erase the sign of a change the read had missed.
      if (auto done = transaction->commit(); !done) return std::unexpected(std::move(done.error()));
    }
    return roll_chunks(step, sql, wm, first, end);
  }

  // Aggregates [first, end) for all series, one chunk per transaction, so other writers get a turn
  // in between. That is also why the last transaction must check for changes before it moves the
  // watermark.
  StoreResult<PassOutcome> roll_chunks(const Step& step, const StepSql& sql, std::int64_t wm, std::int64_t first,
                                       std::int64_t end) {
    const std::int64_t width = width_of(step.target);
    const auto prefix_length = static_cast<std::int64_t>(sql.prefix.size());
    // The ids query asks for ids greater than this, so the lowest value lets the first page start
    // at the smallest id.
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    PassOutcome outcome{Pass::BucketDone, 0, first};
    for (;;) {
      if (stop_()) return std::unexpected(MetricsStoreError::cancelled());
      auto ids = next_ids(sql, first, end, after);
      if (!ids) return std::unexpected(std::move(ids.error()));
      // One id more than a chunk was asked for: nine mean another chunk follows. The ninth is
      // dropped here and read again as the first of the next page.
      const bool more = ids->size() > kChunk;
      if (more) ids->resize(kChunk);
      auto transaction = detail::WriteTransaction::begin(store_, &stats_);
      if (!transaction) return std::unexpected(std::move(transaction.error()));
      std::int64_t written = 0;
      // The source rows may be gone by now. The insert cannot be built for an empty list, but the
      // check and the watermark below still apply.
      if (!ids->empty()) {
        auto inserted = insert_chunk(step, first, end, *ids);
        if (!inserted) return std::unexpected(std::move(inserted.error()));
        written = *inserted;
        outcome.rows += static_cast<std::uint64_t>(*inserted);
        after = ids->back();
      }
      if (more) {
        if (auto done = transaction->commit(); !done) return std::unexpected(std::move(done.error()));
        if (auto kept = checkpoint_after(written); !kept) return std::unexpected(std::move(kept.error()));
        if (store_.log_held()) {
          // The watermark has not moved yet, so the next run begins this range anew and replaces
          // the chunks already committed.
          outcome.kind = Pass::Held;
          return outcome;
        }
        continue;
      }
      // Checked inside the transaction that also writes the watermark, so a change cannot slip in
      // between the two.
      auto clean = bucket_is_clean(step, sql, wm, first, end, prefix_length, width);
      if (!clean) return std::unexpected(std::move(clean.error()));
      if (*clean) {
        if (auto written = write_rollup_watermark(store_, step.target, end); !written) {
          return std::unexpected(std::move(written.error()));
        }
      }
      if (auto done = transaction->commit(); !done) return std::unexpected(std::move(done.error()));
      if (auto kept = checkpoint_after(written); !kept) return std::unexpected(std::move(kept.error()));
      if (!*clean) outcome.kind = Pass::Interfered;
      // Takes precedence over Interfered: repeating the pass now would only add to a log that is
      // already at its bound.
      if (store_.log_held()) outcome.kind = Pass::Held;
      return outcome;
    }
  }

  // Returns the next page of ids in ascending order, up to one more than a chunk; the caller
  // relies on the order when it continues from the last id.
  StoreResult<std::vector<std::int64_t>> next_ids(const StepSql& sql, std::int64_t first, std::int64_t end,
                                                  std::int64_t after) {
    auto statement = store_.statements().get(sql.ids);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = (*statement)->rebind({first, end, after, static_cast<std::int64_t>(kChunk + 1)}); !bound) {
      return std::unexpected(std::move(bound.error()));
    }
    std::vector<std::int64_t> ids;
    for (;;) {
      auto row = (*statement)->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      ids.push_back((*statement)->column_int(0));
    }
    (*statement)->reset();
    return ids;
  }

  // Needs at least one id. The text depends on the step and the number of ids alone, so with
  // chunks of one to eight the statement cache sees at most 24 of these texts.
  StoreResult<std::int64_t> insert_chunk(const Step& step, std::int64_t first, std::int64_t end,
                                         const std::vector<std::int64_t>& ids) {
    auto statement = store_.statements().get(insert_text(step, ids.size()));
    if (!statement) return std::unexpected(std::move(statement.error()));
    std::vector<sql::Param> params{first, end};
    for (const std::int64_t id : ids) {
      params.emplace_back(id);
      if (step.source != Layer::Raw) continue;
      auto level = norms_->of(store_, id);
      if (!level) return std::unexpected(std::move(level.error()));
      // Null for both parameters marks a series without a norm; the placeholders are still there
      // and must be filled to keep the numbering.
      params.emplace_back(*level ? sql::Param((*level)->value) : sql::Param(nullptr));
      params.emplace_back(*level ? sql::Param(std::int64_t{(*level)->higher_is_worse}) : sql::Param(nullptr));
    }
    if (auto bound = (*statement)->rebind(params); !bound) return std::unexpected(std::move(bound.error()));
    if (auto ran = (*statement)->run(); !ran) return std::unexpected(std::move(ran.error()));
    return sql::changed_rows(store_.connection());
  }

  // Tells whether the watermark may move to `end`. Three things forbid it: a row that turned up
  // before the range, a marker inside it, or a watermark someone else has moved.
  StoreResult<bool> bucket_is_clean(const Step& step, const StepSql& sql, std::int64_t wm, std::int64_t first,
                                    std::int64_t end, std::int64_t prefix_length, std::int64_t width) {
    // The pass found no rows between the watermark and `first`. One that arrived since, say at 700
    // with the watermark at 600 and `first` at 1200, would be passed over for good if the
    // watermark jumped to `end`.
    if (wm < first) {
      auto gap = sql::cached_int(store_.statements(), sql.gap, {wm, first});
      if (!gap) return std::unexpected(std::move(gap.error()));
      if (*gap) return false;
    }
    auto marker = sql::cached_int(store_.statements(), sql.find_marker,
                                  {prefix_length, std::string_view(sql.prefix), prefix_length + 1,
                                   bucket_start(std::min(first, wm), width), end});
    if (!marker) return std::unexpected(std::move(marker.error()));
    if (*marker) return false;
    auto again = read_rollup_watermark(store_, step.target);
    if (!again) return std::unexpected(std::move(again.error()));
    // A different value means another writer moved the watermark during the pass, and this pass's
    // range was chosen from the old one.
    return *again == wm;
  }

  // A transaction of many buckets is checkpointed at once, outside any.
  StoreResult<void> checkpoint_after(std::int64_t written) {
    // Eight series with 120 buckets each make 960 and pass without a checkpoint; a backlog's chunk
    // can reach 80,000.
    if (written < kCheckpointAfter) return {};
    return cleanup::checkpoint_in_pass(store_);
  }

  MetricsStore& store_;
  const StopPredicate& stop_;
  // Gathered over all transactions of the run and logged once at its end.
  detail::TransactionStats stats_;
  // Empty until `run` has loaded it, which must happen before the first step: `insert_chunk`
  // dereferences it unchecked.
  std::optional<Norms> norms_;
};

}  // namespace

// `now` is fixed for the whole run, so samples that arrive while it works do not extend the steps'
// ends.
StoreResult<RollupReport> run(MetricsStore& store, std::int64_t now, const StopPredicate& stop) {
  return Runner(store, stop).run(now);
}

}  // namespace qel_metrics_store::rollup
