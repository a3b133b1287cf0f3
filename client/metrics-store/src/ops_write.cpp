/*
 * Writes hourly operation statistics, raw calls and metadata to the store, either replacing an
 * hour or adding to what it already holds. Both ways read the day-merge watermark inside their
 * write transaction and leave out hours before it. Replacing commits the hour's rows first and
 * then stores raw calls in batches, whereas adding keeps all hours and metadata updates in one
 * transaction. The folding and row functions at the end work on decoded sketches, so callers
 * decode before folding, and encoding happens again on writing.
 */
#include "qel_metrics_store/ops_write.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>

#include "qel_metrics_store/ops.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_observability/log.hpp"
#include "sql.hpp"
#include "transaction.hpp"

namespace qel_metrics_store {

// The row carries its sketch as encoded bytes, so the decoded one is passed in separately; the
// row's bytes and their version are not kept.
OperationTotals OperationTotals::of(const OperationRow& row, Sketch sketch) {
  return OperationTotals{row.active_users, row.sql_us, row.lock_us, row.code_us, row.op_count,
                         row.sum_us,       row.min_us, row.max_us,  std::move(sketch)};
}

}  // namespace qel_metrics_store

namespace qel_metrics_store::ops_write {

namespace {

constexpr std::string_view kTarget = "qel_metrics_store::ops_write";
// Upper limit of calls in one transaction: 2500 calls take three, of 1000, 1000 and 500.
constexpr std::size_t kCallBatch = 1000;
// Takes up parameters 1 and 2, so a statement that embeds this text must number its own from ?3.
constexpr std::string_view kOfSourceAndInfobase = "SELECT id FROM ops_keys WHERE source = ?1 AND infobase = ?2";

sql::Param nullable(const std::optional<std::int64_t>& v) { return v ? sql::Param(*v) : sql::Param(nullptr); }

// Addition that stops at the limits of the type instead of overflowing. Overflow needs two
// operands of the same sign, so the sign of b alone tells which limit was passed.
std::int64_t add_sat(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// A sum exists only if both parts are known: 5 and 7 give 12, but 5 and a missing value give a
// missing value, so a partial sum never passes for a complete one.
std::optional<std::int64_t> both_sum(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (!a || !b) return std::nullopt;
  return add_sat(*a, *b);
}

// For statements that must yield an id; a result without a row is turned into an error rather than
// an empty value.
StoreResult<std::int64_t> returning_id(MetricsStore& store, std::string_view text, std::initializer_list<sql::Param> params) {
  auto id = sql::cached_int(store.statements(), text, params);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return std::unexpected(MetricsStoreError::sqlite(SqliteFailure{101, 101, "query returned no rows"}));
  return **id;
}

// Gives the same id each time for the same five values. The update on conflict sets kind to the
// value it already has, because SQLite returns no row from RETURNING when a conflict is resolved
// by doing nothing.
StoreResult<std::int64_t> upsert_operation_key(MetricsStore& store, const OperationHour& hour, const OperationHourStats& entry) {
  return returning_id(store,
                      "INSERT INTO ops_keys (source, infobase, operation, kind, rules_version) VALUES (?1, ?2, ?3, ?4, ?5)\n"
                      "ON CONFLICT(source, infobase, operation, kind, rules_version) DO UPDATE SET kind = excluded.kind "
                      "RETURNING id",
                      {std::string_view(hour.source), std::string_view(hour.infobase), std::string_view(entry.operation),
                       std::string_view(entry.kind), std::string_view(hour.rules_version)});
}

// The order here must match the twelve values bound in both insert_hour_row and write_totals_row;
// a column moved in one place alone would store values under the wrong name.
constexpr std::string_view kHourColumns =
    "(op_id, ts, op_count, sum_us, min_us, max_us, sketch, sketch_version, active_users, sql_us, lock_us, code_us)";

// Stores the entry as it came, with its sketch still encoded and marked with its own version. A
// conflicting row is replaced, not added to, so callers that need a sum must go through
// merge_entry.
StoreResult<void> insert_hour_row(MetricsStore& store, std::int64_t op_id, std::int64_t ts, const OperationHourStats& e) {
  auto ran = sql::cached_run(
      store.statements(),
      fmt::format("INSERT OR REPLACE INTO ops_1h {} VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)", kHourColumns),
      {op_id, ts, e.op_count, e.sum_us, e.min_us, e.max_us, std::span<const std::uint8_t>(e.sketch), e.sketch_version,
       nullable(e.active_users), nullable(e.sql_us), nullable(e.lock_us), nullable(e.code_us)});
  if (!ran) return std::unexpected(std::move(ran.error()));
  return {};
}

// Maps each user name in the hour's calls to its id. A name is looked up once however many calls
// it has, and calls without a user are skipped.
StoreResult<std::map<std::string, std::int64_t>> upsert_users(MetricsStore& store, const OperationHour& hour) {
  std::map<std::string, std::int64_t> ids;
  for (const auto& entry : hour.operations) {
    for (const auto& call : entry.calls) {
      if (!call.user || ids.contains(*call.user)) continue;
      auto id = returning_id(store, "INSERT INTO ops_users (name) VALUES (?1) ON CONFLICT(name) DO UPDATE SET name = excluded.name RETURNING id",
                             {std::string_view(*call.user)});
      if (!id) return std::unexpected(std::move(id.error()));
      ids.emplace(*call.user, *id);
    }
  }
  return ids;
}

struct PendingCall {
  std::int64_t op_id;
  // Points into the caller's OperationHour, which must stay alive and unchanged until write_calls
  // is done.
  const RawCall* call;
};

// Returns the number of calls stored, or 0 without opening a transaction if there are none. An
// error ends the loop at the failing batch, and this function does not undo the batches before it.
StoreResult<std::uint64_t> write_calls(MetricsStore& store, std::vector<PendingCall> calls,
                                       const std::map<std::string, std::int64_t>& users) {
  // Orders calls by time, then by operation; calls equal in both keep the order in which they were
  // collected.
  std::ranges::stable_sort(calls, [](const PendingCall& a, const PendingCall& b) {
    return std::tie(a.call->ts, a.op_id) < std::tie(b.call->ts, b.op_id);
  });
  for (std::size_t start = 0; start < calls.size(); start += kCallBatch) {
    const std::size_t end = std::min(calls.size(), start + kCallBatch);
    auto written = detail::in_write_transaction(store, [&]() -> StoreResult<void> {
      for (std::size_t i = start; i < end; ++i) {
        const RawCall& c = *calls[i].call;
        // The map must already hold every user named in these calls, as at() throws on a missing
        // name; upsert_users fills it from the same hour.
        const sql::Param user = c.user ? sql::Param(users.at(*c.user)) : sql::Param(nullptr);
        auto ran = sql::cached_run(store.statements(),
                                   "INSERT INTO ops_raw (op_id, ts, duration_us, user_id, sql_us, lock_us, code_us) "
                                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                                   {calls[i].op_id, c.ts, c.duration_us, user, nullable(c.sql_us), nullable(c.lock_us),
                                    nullable(c.code_us)});
        if (!ran) return std::unexpected(std::move(ran.error()));
      }
      return {};
    });
    if (!written) return std::unexpected(std::move(written.error()));
  }
  return calls.size();
}

// Gives an incoming entry the shape of a stored row, so that fold_row can add either.
OperationRow row_of(const OperationHourStats& e, std::int64_t ts) {
  return OperationRow{ts,           e.op_count,     e.sum_us,    e.min_us,     e.max_us,   e.sketch,
                      e.sketch_version, e.active_users, e.sql_us, e.lock_us, e.code_us};
}

// Adds an entry into the stored row of its operation and hour, or stores it.
StoreResult<void> merge_entry(MetricsStore& store, std::int64_t op_id, std::int64_t ts, const OperationHourStats& entry) {
  // The columns must come in the order in which read_operation_row takes them by index.
  auto statement = store.statements().get(fmt::format("SELECT {} FROM ops_1h WHERE op_id = ?1 AND ts = ?2", kRowColumns));
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = (*statement)->rebind({op_id, ts}); !bound) return bound;
  auto found = (*statement)->step();
  if (!found) return std::unexpected(std::move(found.error()));
  // With nothing to add to, the entry is stored directly and its sketch is not decoded.
  if (!*found) return insert_hour_row(store, op_id, ts, entry);
  // The row is read before the reset, since SQLite column values do not outlast it. The reset then
  // comes ahead of the error check, so a failed read also releases the statement, and a good one
  // does so before the same table is written.
  auto stored = read_operation_row(**statement);
  (*statement)->reset();
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Both sketches are decoded before anything is written, so one that cannot be decoded leaves the
  // stored row as it was.
  auto stored_sketch = decode_row_sketch(op_id, ts, stored->sketch, stored->sketch_version);
  if (!stored_sketch) return std::unexpected(std::move(stored_sketch.error()));
  auto entry_sketch = decode_row_sketch(op_id, ts, entry.sketch, entry.sketch_version);
  if (!entry_sketch) return std::unexpected(std::move(entry_sketch.error()));
  OperationTotals totals = OperationTotals::of(*stored, std::move(*stored_sketch));
  fold_row(totals, row_of(entry, ts), *entry_sketch);
  return write_totals_row(store, "ops_1h", op_id, ts, totals);
}

StoreResult<void> apply_meta(MetricsStore& store, const MetaUpdate& update) {
  // A JSON update is merged as a patch: {"a":1,"b":2} patched with {"b":null,"c":3} becomes
  // {"a":1,"c":3}. A stored value that is not valid JSON is replaced whole, while malformed JSON
  // in the update makes json() fail and the error is returned. Other updates simply overwrite the
  // value.
  const std::string_view text =
      update.merge_json ? "INSERT INTO meta (key, value) VALUES (?1, json(?2))\n"
                          "ON CONFLICT(key) DO UPDATE SET value = CASE WHEN json_valid(meta.value) "
                          "THEN json_patch(meta.value, excluded.value) ELSE excluded.value END"
                        : "INSERT INTO meta (key, value) VALUES (?1, ?2)\nON CONFLICT(key) DO UPDATE SET value = excluded.value";
  auto ran = sql::cached_run(store.statements(), text, {std::string_view(update.key), std::string_view(update.value)});
  if (!ran) return std::unexpected(std::move(ran.error()));
  return {};
}

}  // namespace

// Replaces everything stored for this source, infobase and hour, so writing the same hour again
// does not count it twice. An hour before the watermark is not an error: it is logged and returns
// zero counts.
StoreResult<HourWriteCounts> write_operation_hour(MetricsStore& store, const OperationHour& hour) {
  // Filled inside the transaction but declared outside it, because the raw calls are written only
  // after the hour's rows are committed.
  std::vector<PendingCall> calls;
  std::map<std::string, std::int64_t> users;
  bool refused = false;
  auto written = detail::in_write_transaction(store, [&]() -> StoreResult<void> {
    // Read within the write transaction, so the watermark cannot move between this check and the
    // writes below. An hour that starts exactly at the watermark is accepted.
    auto watermark = ops::day_merge_watermark(store);
    if (!watermark) return std::unexpected(std::move(watermark.error()));
    if (hour.ts < *watermark) {
      qel_observability::warn(kTarget, "operation hour belongs to days already merged, not written",
                              {{"source", hour.source}, {"infobase", hour.infobase}, {"hour", hour.ts}, {"merged_until", *watermark}});
      refused = true;
      return {};
    }
    // Shared by both deletes. As a named variable the list keeps its values alive to the end of
    // the block, and the hour is third to fit the numbering in kOfSourceAndInfobase.
    const std::initializer_list<sql::Param> key{std::string_view(hour.source), std::string_view(hour.infobase), hour.ts};
    // Clears the hour for all operations and rules versions of this source and infobase, so an
    // operation absent from the new data leaves no old row behind.
    if (auto deleted = sql::cached_run(store.statements(),
                                       fmt::format("DELETE FROM ops_1h WHERE ts = ?3 AND op_id IN ({})", kOfSourceAndInfobase), key);
        !deleted) {
      return std::unexpected(std::move(deleted.error()));
    }
    // Without calls in the input, raw calls stored earlier stay untouched. With them, the whole
    // hour is cleared: for a start of 7200 that is 7200 to 10799.
    if (hour.with_calls) {
      if (auto deleted = sql::cached_run(
              store.statements(),
              fmt::format("DELETE FROM ops_raw WHERE ts >= ?3 AND ts < ?3 + 3600 AND op_id IN ({})", kOfSourceAndInfobase), key);
          !deleted) {
        return std::unexpected(std::move(deleted.error()));
      }
    }
    for (const auto& entry : hour.operations) {
      auto op_id = upsert_operation_key(store, hour, entry);
      if (!op_id) return std::unexpected(std::move(op_id.error()));
      if (auto inserted = insert_hour_row(store, *op_id, hour.ts, entry); !inserted) return inserted;
      if (hour.with_calls) {
        for (const auto& call : entry.calls) calls.push_back({*op_id, &call});
      }
    }
    if (hour.with_calls) {
      // User ids are committed together with the hour, so they exist before the first batch of
      // calls refers to them.
      auto ids = upsert_users(store, hour);
      if (!ids) return std::unexpected(std::move(ids.error()));
      users = std::move(*ids);
    }
    return {};
  });
  if (!written) return std::unexpected(std::move(written.error()));
  if (refused) return HourWriteCounts{};
  HourWriteCounts counts{hour.operations.size(), 0};
  if (!hour.with_calls) return counts;
  // The hour's rows are already committed here, so an error now means that only the calls are
  // incomplete. Writing the hour again first deletes both its rows and the calls stored so far.
  auto stored = write_calls(store, std::move(calls), users);
  if (!stored) return std::unexpected(std::move(stored.error()));
  counts.calls = *stored;
  return counts;
}

// Adds to stored hours instead of replacing them, so passing the same hours twice counts them
// twice. Raw calls in the entries are not stored. An error in any hour or update fails the whole
// transaction, and no counts are returned.
StoreResult<HoursAndMetaCounts> write_ops_hours_and_meta(MetricsStore& store, std::span<const OperationHour> hours,
                                                         std::span<const MetaUpdate> updates) {
  HoursAndMetaCounts counts;
  auto written = detail::in_write_transaction(store, [&]() -> StoreResult<void> {
    auto watermark = ops::day_merge_watermark(store);
    if (!watermark) return std::unexpected(std::move(watermark.error()));
    for (const auto& hour : hours) {
      if (hour.ts < *watermark) {
        // Counts hours, while written counts entries: of three hours with four entries each, one
        // of them before the watermark, the result is 1 refused and 8 written. Metadata updates
        // are applied even if every hour is refused.
        ++counts.refused;
        continue;
      }
      for (const auto& entry : hour.operations) {
        auto op_id = upsert_operation_key(store, hour, entry);
        if (!op_id) return std::unexpected(std::move(op_id.error()));
        if (auto merged = merge_entry(store, *op_id, hour.ts, entry); !merged) return merged;
        ++counts.written;
      }
    }
    for (const auto& update : updates) {
      if (auto applied = apply_meta(store, update); !applied) return applied;
    }
    return {};
  });
  if (!written) return std::unexpected(std::move(written.error()));
  return counts;
}

StoreResult<OperationRow> read_operation_row(const sql::Statement& row) {
  // These columns are required, and the remaining four may be null. The check comes first because
  // SQLite reads a null integer as 0, which would pass for a real measurement.
  for (const int column : {0, 1, 2, 3, 4, 5, 6}) {
    if (row.is_null(column)) {
      return std::unexpected(MetricsStoreError::sqlite(
          SqliteFailure{20, 20, fmt::format("invalid column type Null at index: {}", column)}));
    }
  }
  return OperationRow{row.column_int(0), row.column_int(1), row.column_int(2), row.column_int(3),
                      row.column_int(4), row.column_blob(5),    row.column_int(6), row.column_optional_int(7),
                      row.column_optional_int(8), row.column_optional_int(9), row.column_optional_int(10)};
}

// Adds one row to the totals. The sketch comes decoded as its own argument, and the bytes inside
// the row are not looked at.
void fold_row(OperationTotals& totals, const OperationRow& row, const Sketch& sketch) {
  totals.op_count = add_sat(totals.op_count, row.op_count);
  totals.sum_us = add_sat(totals.sum_us, row.sum_us);
  totals.min_us = std::min(totals.min_us, row.min_us);
  totals.max_us = std::max(totals.max_us, row.max_us);
  totals.sketch.merge(sketch);
  // Keeps the larger count, not the sum: 5 and 8 give 8. A row without a count leaves the total
  // alone, and a total without one takes the row's, unlike the times below, where one missing
  // value clears the sum.
  if (row.active_users) totals.active_users = std::max(totals.active_users.value_or(*row.active_users), *row.active_users);
  totals.sql_us = both_sum(totals.sql_us, row.sql_us);
  totals.lock_us = both_sum(totals.lock_us, row.lock_us);
  totals.code_us = both_sum(totals.code_us, row.code_us);
}

// Replaces the row with the finished totals, so earlier values must already be folded in. A table
// name cannot be bound as a parameter and goes into the text itself; it must name a table that has
// the columns of kHourColumns.
StoreResult<void> write_totals_row(MetricsStore& store, std::string_view table, std::int64_t op_id, std::int64_t ts,
                                   const OperationTotals& t) {
  // Must outlive the statement's run, which sees the bytes only through a span. The sketch is
  // encoded anew and stored as kSketchVersion, whatever version its parts were read from.
  const std::vector<std::uint8_t> bytes = t.sketch.encode();
  auto ran = sql::cached_run(
      store.statements(),
      fmt::format("INSERT OR REPLACE INTO {} {} VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)", table, kHourColumns),
      {op_id, ts, t.op_count, t.sum_us, t.min_us, t.max_us, std::span<const std::uint8_t>(bytes), kSketchVersion,
       nullable(t.active_users), nullable(t.sql_us), nullable(t.lock_us), nullable(t.code_us)});
  if (!ran) return std::unexpected(std::move(ran.error()));
  return {};
}

}  // namespace qel_metrics_store::ops_write
