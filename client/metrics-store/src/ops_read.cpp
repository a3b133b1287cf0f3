#include "qel_metrics_store/ops_read.hpp"

#include <limits>

#include "qel_metrics_store/ops.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_observability/log.hpp"
#include "sql.hpp"

namespace qel_metrics_store::ops_read {

namespace {

constexpr std::string_view kTarget = "qel_metrics_store::ops_read";
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDaySeconds = 86'400;

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::vector<std::int64_t> span_of(const RowTable& table, std::int64_t ts) {
  if (!table.daily) return {ts};
  const auto it = table.day_hours.find(ts);
  const std::int64_t hours = it == table.day_hours.end() ? 24 : it->second;
  std::vector<std::int64_t> out;
  for (std::int64_t h = 0; h < hours; ++h) out.push_back(ts + h * kHour);
  return out;
}

std::int64_t day_key(const RowTable& table, const DayRange& range, std::int64_t ts) {
  if (table.table == "ops_1d") return ts;
  if (ts < range.end) return range.start;
  return ops_merge::local_day_start(ts, range.offset_s);
}

int hour_of_day(std::int64_t ts, std::int32_t offset) {
  std::int64_t local = 0;
  if (__builtin_add_overflow(ts, offset, &local)) local = ts;
  const std::int64_t hour = floor_div(local, kHour) % 24;
  return static_cast<int>(hour < 0 ? hour + 24 : hour);
}

struct Row {
  std::int64_t op_id;
  std::int64_t ts;
  std::optional<std::int64_t> sql_us;
  std::optional<std::int64_t> lock_us;
  std::optional<std::int64_t> code_us;
  std::int64_t op_count;
  std::int64_t sum_us;

  bool split_complete() const {
    return sql_us && lock_us && code_us && *sql_us >= 0 && *lock_us >= 0 && *code_us >= 0;
  }
};

void fold(OperationReadState& state, const RowTable& table, const DayRange& range, const Row& row, const Sketch& sketch) {
  const bool hourly = table.table == "ops_1h";
  const std::int64_t day = day_key(table, range, row.ts);
  OperationFold& fold = state.ops[row.op_id];
  if (fold.split && row.split_complete()) {
    (*fold.split)[0] = add_sat((*fold.split)[0], static_cast<std::uint64_t>(*row.sql_us));
    (*fold.split)[1] = add_sat((*fold.split)[1], static_cast<std::uint64_t>(*row.lock_us));
    (*fold.split)[2] = add_sat((*fold.split)[2], static_cast<std::uint64_t>(*row.code_us));
  } else {
    fold.split.reset();
  }
  fold.sketch.merge(sketch);
  if (state.breakdown == Breakdown::HourPoints && hourly) {
    fold.points[row.ts] = HourPoint{sketch.quantile(0.5), row.split_complete() ? row.lock_us : std::nullopt,
                                    std::max<std::int64_t>(row.op_count, 0), std::max<std::int64_t>(row.sum_us, 0)};
  }
  if (sketch.count() == 0) return;
  fold.days.insert(day);
  switch (state.breakdown) {
    case Breakdown::PerDay: fold.per_day[day].merge(sketch); break;
    case Breakdown::AllPerHourAndDay:
      if (hourly) state.per_hour[row.ts].merge(sketch);
      state.per_day[day].merge(sketch);
      break;
    case Breakdown::PerHourOfDay:
      if (hourly) fold.per_hour_of_day[hour_of_day(row.ts, range.offset_s)].merge(sketch);
      break;
    case Breakdown::None:
    case Breakdown::HourPoints: break;
  }
}

}  // namespace

StoreResult<void> read_hour_rows(OperationReadState& state, MetricsStore& store, const RowSelection& selection,
                                 const RowTable& table, const DayRange& range) {
  if (table.from >= table.to) return {};
  auto statement = store.statements().get(
      "SELECT op_id, ts, sketch, sketch_version, sql_us, lock_us, code_us, op_count, sum_us FROM " + table.table +
      " WHERE ts >= ?1 AND ts < ?2");
  if (!statement) return std::unexpected(std::move(statement.error()));
  sql::Statement& s = **statement;
  if (auto bound = s.rebind({table.from, table.to}); !bound) return bound;
  for (;;) {
    auto next = s.step();
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) break;
    const Row row{s.column_int(0), s.column_int(1), s.column_optional_int(4), s.column_optional_int(5), s.column_optional_int(6),
                  std::max<std::int64_t>(s.column_int(7), 0), std::max<std::int64_t>(s.column_int(8), 0)};
    const auto span = span_of(table, row.ts);
    if (!selection.selected.contains(row.op_id)) {
      if (selection.hours_only.contains(row.op_id)) state.hours_with_data.insert(span.begin(), span.end());
      continue;
    }
    const std::int64_t version = s.column_int(3);
    auto sketch = decode_stored(s.column_blob(2), version);
    if (!sketch) {
      state.hours_left_out.insert(span.begin(), span.end());
      qel_observability::warn(kTarget, "operation sketch is unreadable, its hours left out",
                              {{"table", table.table}, {"op_id", row.op_id}, {"ts", row.ts}, {"sketch_version", version},
                               {"reason", sketch.error()}});
      continue;
    }
    state.hours_with_data.insert(span.begin(), span.end());
    fold(state, table, range, row, *sketch);
  }
  s.reset();
  return {};
}

StoreResult<std::map<std::int64_t, std::int64_t>> merged_day_hours(MetricsStore& store, std::int32_t offset,
                                                                   std::int64_t from, std::int64_t upper) {
  auto statement = store.statements().get("SELECT DISTINCT ts FROM ops_1d WHERE ts >= ?1 AND ts < ?2 ORDER BY ts");
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = (*statement)->rebind({from, upper}); !bound) return std::unexpected(std::move(bound.error()));
  std::vector<std::int64_t> starts;
  for (;;) {
    auto row = (*statement)->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    starts.push_back((*statement)->column_int(0));
  }
  (*statement)->reset();
  std::map<std::int64_t, std::int64_t> hours;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::int64_t start = starts[i];
    std::int64_t span = 0;
    if (i + 1 < starts.size() && starts[i + 1] - start < 129'600) {
      span = starts[i + 1] - start;
    } else {
      std::int64_t end = ops_merge::next_day_boundary(start, offset);
      if (end - start <= 43'199) end = ops_merge::next_day_boundary(end, offset);
      span = std::min(upper, end) - start;
    }
    hours[start] = floor_div(span, kHour);
  }
  return hours;
}

StoreResult<OperationsRead> read_operations(MetricsStore& store, const OperationQuery& query) {
  if (auto begun = sql::execute(store.connection(), "BEGIN DEFERRED"); !begun) return std::unexpected(std::move(begun.error()));
  auto read = [&]() -> StoreResult<OperationsRead> {
    auto watermark = ops::day_merge_watermark(store);
    if (!watermark) return std::unexpected(std::move(watermark.error()));
    const std::int64_t w = *watermark;
    OperationsRead result;
    result.watermark = w;
    result.before_watermark = query.from < w;
    RowSelection selection;
    auto keys = store.statements().get("SELECT id, source, infobase, operation, kind, rules_version FROM ops_keys");
    if (!keys) return std::unexpected(std::move(keys.error()));
    for (;;) {
      auto row = (*keys)->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      OperationKeyEntry entry{(*keys)->column_int(0), (*keys)->column_text(1), (*keys)->column_text(2),
                              (*keys)->column_text(3),    (*keys)->column_text(4), (*keys)->column_text(5)};
      if (query.select && query.select(entry)) {
        selection.selected.emplace(entry.id, std::move(entry));
      } else if (query.mark_hours && query.mark_hours(entry)) {
        selection.hours_only.insert(entry.id);
      }
    }
    (*keys)->reset();
    if (selection.selected.empty() && selection.hours_only.empty()) return result;
    auto first = sql::cached_int(store.statements(), "SELECT MIN(ts) FROM ops_1h WHERE ts >= ?1", {w});
    if (!first) return std::unexpected(std::move(first.error()));
    const std::int32_t offset = ops_merge::store_utc_offset(store);
    const DayRange range = ops_merge::day_range(offset, w, first->value_or(w));
    auto day_hours = merged_day_hours(store, offset, query.from, w);
    if (!day_hours) return std::unexpected(std::move(day_hours.error()));
    OperationReadState state;
    state.breakdown = query.breakdown;
    const RowTable days{true, std::move(*day_hours), "ops_1d", query.from, std::min(w, query.to)};
    if (auto folded = read_hour_rows(state, store, selection, days, range); !folded) return std::unexpected(std::move(folded.error()));
    const RowTable hours{false, {}, "ops_1h", std::max(query.from, w), query.to};
    if (auto folded = read_hour_rows(state, store, selection, hours, range); !folded) return std::unexpected(std::move(folded.error()));
    for (auto& [id, fold] : state.ops) {
      const auto entry = selection.selected.find(id);
      if (entry == selection.selected.end()) continue;
      const OperationKeyEntry& key = entry->second;
      result.records.push_back(OperationRecord{key.source, key.infobase, key.operation, key.kind, key.rules_version,
                                               fold.split, std::move(fold.sketch), std::move(fold.days),
                                               std::move(fold.per_day), std::move(fold.per_hour_of_day), std::move(fold.points)});
    }
    result.left_out_hours = state.hours_left_out.size();
    result.per_hour = std::move(state.per_hour);
    result.per_day = std::move(state.per_day);
    result.hours_with_data = std::move(state.hours_with_data);
    return result;
  }();
  sql::rollback_if_open(store.connection());
  return read;
}

}  // namespace qel_metrics_store::ops_read
