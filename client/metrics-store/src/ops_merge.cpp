/*
 * Merges hourly operation records into one record per operation and local day, moving a stored
 * watermark forward as days are finished. Each day is planned in a short read transaction, written
 * in chunks of operations, and closed in the last chunk only if its hour records still look as
 * they did at planning. If they changed, the day starts over; if another merge has already passed
 * it, it is left alone. The watermark moves in the same transaction as the final check, so an
 * interrupted day is simply done again.
 */
#include <fmt/format.h>

#include <vector>

#include "qel_metrics_store/local_days.hpp"
#include "qel_metrics_store/ops.hpp"
#include "qel_metrics_store/ops_write.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_observability/log.hpp"
#include "sql.hpp"
#include "transaction.hpp"

namespace qel_metrics_store::ops_merge {

namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel_metrics_store::ops_merge";
// Operations folded per write transaction. Smaller chunks release the write lock sooner and notice
// a stop request earlier, at the price of more commits.
constexpr std::size_t kChunk = 32;
// Counts the first try too, so a day is restarted at most twice before the merge gives up with an
// error.
constexpr int kAttempts = 3;

// Totals for one run. day_records and unreadable_hours grow as rows are handled, so a restarted
// day adds to them again, while days grows only after a day's last commit.
struct Counters {
  std::uint64_t days = 0;
  std::uint64_t day_records = 0;
  std::uint64_t unreadable_hours = 0;
};

// A read-only transaction with the write transaction's failure rule.
template <class Work>
StoreResult<void> in_read_transaction(MetricsStore& store, Work&& work) {
  // A deferred transaction takes no write lock and fixes its snapshot at the first read, so the
  // reads inside see one state of the database.
  if (auto begun = sql::execute(store.connection(), "BEGIN DEFERRED"); !begun) return begun;
  if (StoreResult<void> done = work(); !done) {
    sql::rollback_if_open(store.connection());
    return done;
  }
  if (auto committed = sql::commit(store.connection()); !committed) return committed;
  store.yield_after_commit();
  return {};
}

// One run of the merge over a fixed store, stop predicate and UTC offset. run picks the days,
// merge_day repeats a day until it is stable, and merge_chunks does the writing.
class DayMerge {
 public:
  // Keeps references to the store and the predicate, so both must outlive the object.
  DayMerge(MetricsStore& store, const StopPredicate& stop, std::int32_t offset)
      : store_(store), stop_(stop), offset_(offset) {}

  // Merges days until none is complete below the bound.
  StoreResult<void> run(std::int64_t bound) {
    // The watermark is read anew on each turn, so the loop goes on from wherever this or another
    // merge has left it.
    for (;;) {
      std::optional<std::int64_t> first;
      std::int64_t watermark = 0;
      // Planning needs a write transaction because it may move the watermark when no hours are
      // left.
      auto planned = detail::in_write_transaction(store_, [&]() -> StoreResult<void> {
        auto w = ops::day_merge_watermark(store_);
        if (!w) return std::unexpected(std::move(w.error()));
        watermark = *w;
        // first stays empty here, which ends the loop after the transaction.
        if (watermark >= bound) return {};
        // MIN over no rows gives NULL and so an empty first. Starting from the earliest record
        // lets the merge jump over days without any operations.
        auto earliest = sql::cached_int(store_.statements(), "SELECT MIN(ts) FROM ops_1h WHERE ts >= ?1 AND ts < ?2", {watermark, bound});
        if (!earliest) return std::unexpected(std::move(earliest.error()));
        first = *earliest;
        // Nothing lies between the watermark and the bound, so the whole gap is marked as done at
        // once.
        if (!first) return ops::write_day_merge_marks(store_, bound, offset_);
        return {};
      });
      if (!planned) return planned;
      if (!first) return {};
      const DayRange range = day_range(offset_, watermark, *first);
      // The day reaches past the bound and may still receive hours, so it waits for a later run
      // with the watermark unchanged.
      if (range.end > bound) return {};
      if (auto merged = merge_day(range); !merged) return merged;
    }
  }

  const Counters& counters() const { return counters_; }

 private:
  // Writes one day, starting over when its hour records changed meanwhile. Being overtaken counts
  // as success, since the day is finished either way.
  StoreResult<void> merge_day(const DayRange& range) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      std::vector<std::int64_t> operations;
      DayFingerprint before;
      // The operation list and the fingerprint come from one snapshot. Read separately, a change
      // between them could go unnoticed and leave an operation out of the day.
      auto planned = in_read_transaction(store_, [&]() -> StoreResult<void> {
        auto ids = operation_ids(range);
        if (!ids) return std::unexpected(std::move(ids.error()));
        operations = std::move(*ids);
        auto print = day_fingerprint(store_, range.start, range.end);
        if (!print) return std::unexpected(std::move(print.error()));
        before = *print;
        return {};
      });
      if (!planned) return planned;
      auto outcome = merge_chunks(range, operations, before);
      if (!outcome) return std::unexpected(std::move(outcome.error()));
      if (*outcome != Outcome::Changed) return {};
      log::info(kTarget, "qel-executor: operation hours changed during their day merge, day restarted",
                {{"day_start", range.start}, {"attempt", attempt}});
    }
    return std::unexpected(MetricsStoreError::rollup_source_changing("ops_1h", kAttempts));
  }

  // Merged means the day is closed, Overtaken that the watermark had already passed its start, and
  // Changed that the fingerprint differed at the end and the watermark was not moved.
  enum class Outcome : std::uint8_t { Merged, Overtaken, Changed };

  StoreResult<Outcome> merge_chunks(const DayRange& range, const std::vector<std::int64_t>& operations,
                                    const DayFingerprint& before) {
    // Rounds up: 70 operations give (70 + 31) / 32 = 3 chunks. At least one chunk runs even
    // without operations, because the fingerprint check and the closing of the day happen in the
    // last one.
    const std::size_t chunks = std::max<std::size_t>(1, (operations.size() + kChunk - 1) / kChunk);
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
      // Asked before a transaction begins, so stopping holds no lock. Chunks already committed
      // stay in ops_1d, but the watermark still lies before the day, so the next run folds it
      // again from its hours.
      if (stop_()) return std::unexpected(MetricsStoreError::cancelled());
      auto transaction = detail::WriteTransaction::begin(store_);
      if (!transaction) return std::unexpected(std::move(transaction.error()));
      auto watermark = ops::day_merge_watermark(store_);
      if (!watermark) return std::unexpected(std::move(watermark.error()));
      // Between chunks another merge may have finished this day. Checking inside the write
      // transaction ensures that its result is not overwritten with older totals.
      if (*watermark > range.start) {
        if (auto done = transaction->commit(); !done) return std::unexpected(std::move(done.error()));
        return Outcome::Overtaken;
      }
      // The last chunk may be short: with 70 operations it covers indexes 64 to 69.
      const std::size_t end = std::min(operations.size(), (chunk + 1) * kChunk);
      for (std::size_t i = chunk * kChunk; i < end; ++i) {
        if (auto folded = fold_operation(operations[i], range); !folded) return std::unexpected(std::move(folded.error()));
      }
      Outcome outcome = Outcome::Merged;
      if (chunk + 1 == chunks) {
        // Taken in the same write transaction that moves the watermark, so no other writer can
        // change the hours between the comparison and the commit.
        auto after = day_fingerprint(store_, range.start, range.end);
        if (!after) return std::unexpected(std::move(after.error()));
        // A changed day still commits this chunk's rows; they are provisional until a later
        // attempt closes the day.
        if (*after != before) {
          outcome = Outcome::Changed;
        } else if (auto finished = finish_day(range); !finished) {
          return std::unexpected(std::move(finished.error()));
        }
      }
      if (auto done = transaction->commit(); !done) return std::unexpected(std::move(done.error()));
      if (chunk + 1 == chunks) {
        if (outcome == Outcome::Merged) ++counters_.days;
        return outcome;
      }
    }
    return Outcome::Merged;
  }

  // Lists the operations with hours in the range once each. The fixed order by op_id splits them
  // into the same chunks as long as the set is unchanged.
  StoreResult<std::vector<std::int64_t>> operation_ids(const DayRange& range) {
    auto statement = store_.statements().get("SELECT DISTINCT op_id FROM ops_1h WHERE ts >= ?1 AND ts < ?2 ORDER BY op_id");
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = (*statement)->rebind({range.start, range.end}); !bound) return std::unexpected(std::move(bound.error()));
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

  // Adds up one operation's hours: the first row seeds the totals and the others are folded in.
  // Rows are read through the column list that read_operation_row expects.
  StoreResult<void> fold_operation(std::int64_t op_id, const DayRange& range) {
    auto statement = store_.statements().get(
        fmt::format("SELECT {} FROM ops_1h WHERE op_id = ?1 AND ts >= ?2 AND ts < ?3", ops_write::kRowColumns));
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto bound = (*statement)->rebind({op_id, range.start, range.end}); !bound) return bound;
    std::optional<OperationTotals> totals;
    for (;;) {
      auto row = (*statement)->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      auto hour = ops_write::read_operation_row(**statement);
      if (!hour) return std::unexpected(std::move(hour.error()));
      Sketch sketch = readable_sketch(op_id, *hour);
      if (!totals) {
        totals = OperationTotals::of(*hour, std::move(sketch));
      } else {
        ops_write::fold_row(*totals, *hour, sketch);
      }
    }
    (*statement)->reset();
    // The operation's hours can disappear between planning and this chunk. No day record is
    // written then, and the fingerprint check decides whether the day must be redone.
    if (!totals) return {};
    if (auto written = ops_write::write_totals_row(store_, "ops_1d", op_id, range.start, *totals); !written) return written;
    ++counters_.day_records;
    return {};
  }

  // An hour whose sketch cannot be decoded contributes an empty one, so its counts and sums still
  // reach the day and one bad record does not stop the merge.
  Sketch readable_sketch(std::int64_t op_id, const OperationRow& hour) {
    auto sketch = decode_stored(hour.sketch, hour.sketch_version);
    if (sketch) return std::move(*sketch);
    ++counters_.unreadable_hours;
    log::warn(kTarget, "qel-executor: operation hour sketch is unreadable, the day keeps its totals but not its buckets",
              {{"op_id", op_id}, {"ts", hour.ts}, {"sketch_version", hour.sketch_version}, {"reason", sketch.error()}});
    return Sketch{};
  }

  // Removes day records the merge did not account for: those starting inside the range, as a
  // different UTC offset could have left, and those at its start whose operation has no hours
  // there. For a day from 1000 to 87400, a record at 4600 goes, and one at 1000 stays only if its
  // operation still has hours. Then the watermark moves to the end of the day; the hour records
  // are not deleted here.
  StoreResult<void> finish_day(const DayRange& range) {
    auto deleted = sql::cached_run(store_.statements(),
                                   "DELETE FROM ops_1d WHERE (ts > ?1 AND ts < ?2) OR (ts = ?1 AND op_id NOT IN "
                                   "(SELECT op_id FROM ops_1h WHERE ts >= ?1 AND ts < ?2))",
                                   {range.start, range.end});
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    return ops::write_day_merge_marks(store_, range.end, offset_);
  }

  MetricsStore& store_;
  const StopPredicate& stop_;
  std::int32_t offset_;
  Counters counters_;
};

}  // namespace

// Sums up the hour records of a half-open range so that two readings can be compared. An empty
// range still yields one row, with a count of 0, no highest id and totals of 0.0. TOTAL works in
// floating point, so large sums cannot fail with the integer overflow that SUM would raise.
StoreResult<DayFingerprint> day_fingerprint(MetricsStore& store, std::int64_t start, std::int64_t end) {
  auto statement = store.statements().get("SELECT COUNT(*), MAX(id), TOTAL(op_count), TOTAL(sum_us) FROM ops_1h WHERE ts >= ?1 AND ts < ?2");
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = (*statement)->rebind({start, end}); !bound) return std::unexpected(std::move(bound.error()));
  auto row = (*statement)->step();
  if (!row) return std::unexpected(std::move(row.error()));
  const DayFingerprint print{(*statement)->column_int(0), (*statement)->column_optional_int(1), (*statement)->column_double(2),
                             (*statement)->column_double(3)};
  (*statement)->reset();
  return print;
}

// Merges the complete local days before until and returns the number of day records written. Days
// finished before an error or a stop remain merged, since each was committed on its own.
StoreResult<std::uint64_t> merge_days(MetricsStore& store, std::int64_t until, const StopPredicate& stop_requested) {
  const auto started = store.clock().steady_now();
  // Read once, so that the bound, the day ranges and the stored marks of this run agree on where
  // days begin.
  const std::int32_t offset = store_utc_offset(store);
  DayMerge merge(store, stop_requested, offset);
  std::int64_t bound = 0;
  auto ran = [&]() -> StoreResult<void> {
    auto bookmark = ops::catch_up_bookmark(store, offset);
    if (!bookmark) return std::unexpected(std::move(bookmark.error()));
    // The earlier of the catch-up day and the local day of until wins, and neither of those days
    // is merged itself.
    bound = std::min(*bookmark, local_day_start(until, offset));
    return merge.run(bound);
  }();
  const Counters& counters = merge.counters();
  if (!ran) {
    // A requested stop is passed on to the caller without a warning, as it is no failure.
    if (ran.error().kind() != MetricsStoreError::Kind::Cancelled) {
      log::warn("qel_metrics_store::ops", "qel-executor: operation day merge failed, hour records of unmerged days are kept",
                {{"error", to_string(ran.error())}, {"until", until}, {"merged_day_records", counters.day_records}});
    }
    return std::unexpected(std::move(ran.error()));
  }
  // A run that closed no day writes no summary, which keeps frequent idle runs out of the log.
  if (counters.days > 0) {
    log::info(kTarget, "qel-executor: operation hours merged into days",
              {{"days", counters.days},
               {"day_records", counters.day_records},
               {"unreadable_hours", counters.unreadable_hours},
               {"until", bound},
               {"utc_offset_s", offset},
               {"duration_ms", static_cast<std::int64_t>(detail::elapsed_ms(store.clock(), started).count())}});
  }
  return counters.day_records;
}

}  // namespace qel_metrics_store::ops_merge
