/*
 * Loads the operation rows of a period from the daily and hourly tables and folds their sketches
 * into one record per key, with optional breakdowns. Loading runs inside one snapshot: rows are
 * read in parts on several threads, grouped by key, then decoded into a PeriodRows. Folding needs
 * only that PeriodRows and a query, so one load can serve several queries. The watermark divides
 * the work: daily rows count below it and hourly rows from it on, so the two tables never add the
 * same time twice. Threads share no mutable state while they work; each fills a part of its own,
 * and the parts are joined afterwards in order.
 */
#include "qel_metrics_store/ops_read.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "qel_base/threads.hpp"
#include "qel_metrics_store/ops.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_observability/log.hpp"
#include "snapshot.hpp"

namespace qel_metrics_store::ops_read {

namespace {

constexpr std::string_view kTarget = "qel_metrics_store::ops_read";
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDaySeconds = 86'400;

// Sticks at the maximum instead of wrapping: with b = 2 any a above max - 2 yields max. Testing
// against max - b keeps the test itself from overflowing.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Division rounding towards minus infinity, so times before the epoch land in the right hour:
// floor_div(-1, 3600) is -1 where plain division gives 0. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Which rows a read folds: the selected keys whole, the others' hours only.
struct RowSelection {
  // The entries point into the PeriodRows' key list, which has to outlive the selection.
  std::unordered_map<std::int64_t, const OperationKeyEntry*> selected;
  std::unordered_set<std::int64_t> hours_only;
};

struct RowTable {
  bool daily = false;
  // Set only for the daily table; mark_span follows it without a check when daily is true.
  const std::map<std::int64_t, std::int64_t>* day_hours = nullptr;
  // Rows count when from <= ts < to; an empty range makes fold_rows return at once.
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// One key's sketches while its rows are folded, merged into the key's fold
// once its rows are done.
struct KeyFolds {
  SketchFold total;
  std::map<std::int64_t, SketchFold> per_day;
  std::array<SketchFold, 24> per_hour_of_day;
  // Tells which slots of per_hour_of_day hold something, so that flush_key creates no map entries
  // for hours without data.
  std::array<bool, 24> hour_of_day_seen{};
};

// What one folding thread builds. The key member is scratch space reused from key to key, so it
// has to be flushed before the next key's rows are folded.
struct OperationReadState {
  // Each key's record, its texts filled in once the folds are done.
  std::map<std::int64_t, OperationRecord> ops;
  std::map<std::int64_t, SketchFold> per_hour;
  std::map<std::int64_t, SketchFold> per_day;
  KeyFolds key;
  // An hour can be in both sets, when one key's row for it was readable and another's was not.
  std::set<std::int64_t> hours_with_data;
  std::set<std::int64_t> hours_left_out;
  Breakdown breakdown = Breakdown::None;
};

// The hours a row covers, each day's from the spans of merged days.
void mark_span(std::set<std::int64_t>& hours, const RowTable& table, std::int64_t ts) {
  if (!table.daily) {
    hours.insert(ts);
    return;
  }
  // A day of 23 or 25 hours marks just that many; one missing from the map counts as 24.
  const auto it = table.day_hours->find(ts);
  const std::int64_t count = it == table.day_hours->end() ? 24 : it->second;
  for (std::int64_t h = 0; h < count; ++h) hours.insert(ts + h * kHour);
}

// Hourly rows before range.end take range.start without any calendar work. This holds because they
// begin at the watermark, from which the range was computed; only later rows need the local day
// looked up.
std::int64_t day_key(const RowTable& table, const DayRange& range, std::int64_t ts) {
  if (table.daily) return ts;
  if (ts < range.end) return range.start;
  return ops_merge::local_day_start(ts, range.offset_s);
}

// Hour 0 to 23 on the local clock. With ts 82800 and offset 7200 the local time is 90000, hour 25,
// so the result is 1. If adding the offset would overflow, ts is used unshifted.
int hour_of_day(std::int64_t ts, std::int32_t offset) {
  std::int64_t local = 0;
  if (__builtin_add_overflow(ts, offset, &local)) local = ts;
  const std::int64_t hour = floor_div(local, kHour) % 24;
  // The remainder keeps the sign of the dividend, so hour -1 comes out as -1 and has to become 23.
  return static_cast<int>(hour < 0 ? hour + 24 : hour);
}

// All three times or none: a null or negative value in one column discards the other two as well,
// so a split is never partly filled.
std::optional<TimeSplit> split_of(std::optional<std::int64_t> sql_us, std::optional<std::int64_t> lock_us,
                                  std::optional<std::int64_t> code_us) {
  if (!sql_us || !lock_us || !code_us || *sql_us < 0 || *lock_us < 0 || *code_us < 0) return std::nullopt;
  return TimeSplit{static_cast<std::uint64_t>(*sql_us), static_cast<std::uint64_t>(*lock_us), static_cast<std::uint64_t>(*code_us)};
}

// Adds one readable row to its key's record and to the sketch folds the breakdown asks for.
// Sketches gather in state.key and reach the record only through flush_key, while the split,
// points and days are written to it directly.
void fold(OperationReadState& state, OperationRecord& fold, const RowTable& table, const DayRange& range,
          const StoredOperationRow& row, const Sketch& sketch) {
  const bool hourly = !table.daily;
  const std::int64_t day = day_key(table, range, row.ts);
  if (fold.split && row.has_split) {
    for (std::size_t i = 0; i < 3; ++i) (*fold.split)[i] = add_sat((*fold.split)[i], row.split[i]);
  } else {
    // One row without a split drops the split for the whole key, since a sum over some of the rows
    // would look complete. Once reset it stays so, because the condition above needs fold.split to
    // be present.
    fold.split.reset();
  }
  state.key.total.add(sketch);
  // Daily rows cannot give a point per hour, so time below the watermark has no points. This
  // stands before the empty-sketch return, so an hour with an empty sketch still gets its point.
  if (state.breakdown == Breakdown::HourPoints && hourly) {
    fold.points.insert_or_assign(fold.points.end(), row.ts, HourPoint{sketch.quantile(0.5), row.has_split ? std::optional(static_cast<std::int64_t>(row.split[1])) : std::nullopt,
                                    std::max<std::int64_t>(row.op_count, 0), std::max<std::int64_t>(row.sum_us, 0)});
  }
  // An empty sketch has already counted towards the split and the points, but it must not make its
  // day appear among the days with data.
  if (sketch.count() == 0) return;
  fold.days.insert(fold.days.end(), day);
  switch (state.breakdown) {
    case Breakdown::PerDay: state.key.per_day[day].add(sketch); break;
    case Breakdown::AllPerHourAndDay:
      // Only the day's fold takes daily rows, so per_hour begins at the watermark while per_day
      // covers both tables.
      if (hourly) state.per_hour[row.ts].add(sketch);
      state.per_day[day].add(sketch);
      break;
    case Breakdown::PerHourOfDay:
      if (hourly) {
        const int hour = hour_of_day(row.ts, range.offset_s);
        state.key.per_hour_of_day[static_cast<std::size_t>(hour)].add(sketch);
        state.key.hour_of_day_seen[static_cast<std::size_t>(hour)] = true;
      }
      break;
    case Breakdown::None:
    case Breakdown::HourPoints: break;
  }
}

// Moves the scratch folds into the record and leaves them ready for the next key. It merges rather
// than assigns because a key is flushed once after its daily rows and again after its hourly ones.
// Reusing key.total relies on take() leaving it empty.
void flush_key(KeyFolds& key, OperationRecord& fold) {
  fold.sketch.merge(key.total.take());
  for (auto& [day, sketches] : key.per_day) fold.per_day[day].merge(sketches.take());
  key.per_day.clear();
  for (std::size_t hour = 0; hour < key.per_hour_of_day.size(); ++hour) {
    // Indexing the record's map would create an entry, so unseen hours are skipped before it is
    // touched.
    if (!key.hour_of_day_seen[hour]) continue;
    fold.per_hour_of_day[static_cast<int>(hour)].merge(key.per_hour_of_day[hour].take());
    key.hour_of_day_seen[hour] = false;
  }
}

std::map<std::int64_t, Sketch> taken(std::map<std::int64_t, SketchFold>& folds) {
  std::map<std::int64_t, Sketch> out;
  // The folds come in ascending order, so the end is always the right hint and each insertion is
  // constant time.
  for (auto& [at, sketches] : folds) out.emplace_hint(out.end(), at, sketches.take());
  return out;
}

// The hourly table's hours with data, marked in a bitmap over the hours the
// read's rows span rather than searched in a set for every row.
class HourMarks {
 public:
  // Over the hours of [from, to), the first one whole.
  HourMarks(std::int64_t from, std::int64_t to) : base_(floor_div(from, kHour) * kHour) {
    // One slot per hour, with the last one included: from 7200 to 10801 gives 3601 / 3600 + 1 = 2
    // slots. An empty range allocates nothing, and then mark must not be called.
    if (from < to) seen_.assign(static_cast<std::size_t>((to - base_) / kHour) + 1, false);
  }
  // The index is not checked: ts has to lie in the range given to the constructor.
  void mark(std::int64_t ts) { seen_[static_cast<std::size_t>((ts - base_) / kHour)] = true; }
  void add_to(std::set<std::int64_t>& hours) const {
    for (std::size_t i = 0; i < seen_.size(); ++i)
      if (seen_[i]) hours.insert(hours.end(), base_ + static_cast<std::int64_t>(i) * kHour);
  }

 private:
  std::int64_t base_ = 0;
  std::vector<bool> seen_;
};

// A null marks means the daily table, whose rows each cover many hours and go through mark_span.
void mark_hours(OperationReadState& state, HourMarks* marks, const RowTable& table, std::int64_t ts) {
  if (marks) {
    marks->mark(ts);
  } else {
    mark_span(state.hours_with_data, table, ts);
  }
}

// Key by key, each key's selection looked up once; stored hours are whole
// hours (the table's check), so the hourly rows mark a bitmap.
void fold_rows(OperationReadState& state, const StoredRows& rows, std::span<const KeyRows> keys,
               const PeriodRows& period, const RowSelection& selection, const RowTable& table) {
  if (table.from >= table.to) return;
  std::optional<HourMarks> marks;
  // Narrowing to the first and last hour actually read keeps the bitmap small when the query's
  // range is wide open. Each row folded below passes the from and to test and lies between those
  // two, so its mark is in range. With no hourly rows the bounds are crossed and the bitmap stays
  // empty.
  if (!table.daily) marks.emplace(std::max(table.from, period.first_hour), std::min(table.to, period.last_hour + 1));
  HourMarks* hour_marks = marks ? &*marks : nullptr;
  for (const auto& key : keys) {
    const bool selected = selection.selected.contains(key.op_id);
    if (!selected && !selection.hours_only.contains(key.op_id)) continue;
    OperationRecord* folded = nullptr;
    for (std::size_t i = key.begin; i < key.end; ++i) {
      const auto& row = rows[i];
      if (row.ts < table.from || row.ts >= table.to) continue;
      // Keys wanted for their hours only are marked before readability is looked at, so even an
      // unreadable sketch proves that its hour had data.
      if (!selected) {
        mark_hours(state, hour_marks, table, row.ts);
        continue;
      }
      // For an unreadable row, row.sketch is an index into period.unreadable, not into the
      // sketches, so this test has to come before the sketch is used.
      if (!row.readable) {
        mark_span(state.hours_left_out, table, row.ts);
        qel_observability::warn(kTarget, "operation sketch is unreadable, its hours left out",
                                {{"table", table.daily ? "ops_1d" : "ops_1h"}, {"op_id", row.op_id}, {"ts", row.ts},
                                 {"sketch_version", row.sketch_version}, {"reason", period.unreadable[row.sketch]}});
        continue;
      }
      mark_hours(state, hour_marks, table, row.ts);
      // The record is created at the first readable row, so a key whose rows are all unreadable
      // gets none. The pointer stays valid because map nodes do not move.
      if (!folded) {
        const auto [at, added] = state.ops.try_emplace(key.op_id);
        // The split starts at zero only for a new record. When the hourly rows find the record the
        // daily rows made, a split already dropped there must stay dropped.
        if (added) at->second.split = TimeSplit{0, 0, 0};
        folded = &at->second;
      }
      fold(state, *folded, table, period.range, row, period.sketches[row.sketch]);
    }
    if (folded) flush_key(state.key, *folded);
  }
  // The bitmap is local to this call, so its hours are lost unless they are copied out here.
  if (marks) marks->add_to(state.hours_with_data);
}

// The period's sketches' bytes, each part's copied in by its own thread.
using SketchBytes = std::vector<std::uint8_t, UnfilledAllocator<std::uint8_t>>;

// One part of a table's rows as one connection reads it: the rows in the
// store's order, their sketches' bytes among the part's.
struct RowPart {
  std::vector<StoredOperationRow> rows;
  std::vector<std::uint8_t> bytes;
  // Starting at the opposite extremes lets a part without rows take part in min and max without
  // changing them.
  std::int64_t first_ts = std::numeric_limits<std::int64_t>::max();
  std::int64_t last_ts = std::numeric_limits<std::int64_t>::min();
  std::int64_t first_key = std::numeric_limits<std::int64_t>::max();
  std::int64_t last_key = std::numeric_limits<std::int64_t>::min();
  StoreResult<void> read;
};

// Nothing without a statement: its failure is the part's.
void read_part(sql::Statement* statement, std::span<const sql::Param> params, RowPart& part) {
  if (!statement) return;
  sql::Statement& s = *statement;
  if (auto bound = s.rebind(params); !bound) {
    part.read = std::unexpected(std::move(bound.error()));
    return;
  }
  for (;;) {
    auto next = s.step();
    if (!next) {
      part.read = std::unexpected(std::move(next.error()));
      return;
    }
    if (!*next) break;
    // The view is the statement's own memory and lasts only until the next step, so the bytes are
    // copied before the loop goes round.
    const auto sketch = s.column_blob_view(2);
    const auto split = split_of(s.column_optional_int(4), s.column_optional_int(5), s.column_optional_int(6));
    // The sketch's offset is the buffer's size before its bytes are appended: sketches of 10 and
    // 20 bytes start at 0 and 10. It is relative to this part until group_by_key shifts it. The
    // split's zeros mean nothing unless has_split is true.
    part.rows.push_back({s.column_int(0), s.column_int(1), std::max<std::int64_t>(s.column_int(7), 0), std::max<std::int64_t>(s.column_int(8), 0),
                         s.column_int(3), part.bytes.size(), split.value_or(TimeSplit{}), static_cast<std::uint32_t>(sketch.size()), 0,
                         split.has_value(), true});
    part.bytes.insert(part.bytes.end(), sketch.begin(), sketch.end());
    part.first_ts = std::min(part.first_ts, part.rows.back().ts);
    part.last_ts = std::max(part.last_ts, part.rows.back().ts);
    part.first_key = std::min(part.first_key, part.rows.back().op_id);
    part.last_key = std::max(part.last_key, part.rows.back().op_id);
  }
  s.reset();
}

// [low, high) cut into `parts` ranges in order, none empty unless all are.
std::vector<std::pair<std::int64_t, std::int64_t>> cut(std::int64_t low, std::int64_t high, std::size_t parts) {
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  // Unsigned subtraction gives the right distance even when high - low would overflow as a signed
  // value.
  const auto span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  const std::uint64_t n = std::max<std::uint64_t>(1, std::min<std::uint64_t>(parts, span));
  for (std::uint64_t i = 0; i < n; ++i) {
    // The remainder goes to the first ranges, one each: [0, 10) in 3 parts has width 3 and
    // remainder 1, giving [0, 4), [4, 7) and [7, 10). Each end equals the next start, so no row is
    // read twice or missed.
    ranges.emplace_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + span / n * i + std::min(i, span % n)),
                        static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + span / n * (i + 1) + std::min(i + 1, span % n)));
  }
  return ranges;
}

// The period's rows of a table in parts, the first on the store's
// connection and each other on a reader of the same snapshot at once. A
// period that holds much of the table is read in one pass over it, cut by
// row id: the ts index would cost a seek into the table for every row. A
// smaller one is cut by time along the index. Either way the parts in turn
// hold the rows of one scan in its order.
StoreResult<std::vector<RowPart>> stored_rows(MetricsStore& store, std::span<const Connection> readers, std::string_view table,
                                              std::int64_t from, std::int64_t to) {
  std::vector<RowPart> parts;
  if (from >= to) return parts;
  const std::string name(table);
  auto first_ts = sql::cached_int(store.statements(), "SELECT min(ts) FROM " + name);
  if (!first_ts) return std::unexpected(std::move(first_ts.error()));
  auto last_ts = sql::cached_int(store.statements(), "SELECT max(ts) FROM " + name);
  if (!last_ts) return std::unexpected(std::move(last_ts.error()));
  // An empty table gives null here. Past this point the period and the table's time overlap, which
  // keeps the share below above zero.
  if (!*first_ts || !*last_ts || **last_ts < from || **first_ts >= to) return parts;
  auto first_id = sql::cached_int(store.statements(), "SELECT min(id) FROM " + name);
  if (!first_id) return std::unexpected(std::move(first_id.error()));
  auto last_id = sql::cached_int(store.statements(), "SELECT max(id) FROM " + name);
  if (!last_id) return std::unexpected(std::move(last_id.error()));
  const std::int64_t low = first_id->value_or(0);
  // Ranges are half-open, so the last id needs one added to be included.
  const std::int64_t high = last_id->value_or(0) + 1;
  // How much of the table the period holds, judged by its share of the
  // table's time: four lookups, where counting its rows would walk them.
  const double span = static_cast<double>(**last_ts) - static_cast<double>(**first_ts) + 1;
  // For ts from 0 to 99 and a period starting at 75, the overlap is 25 of 100, a share of 0.25,
  // and the whole-table pass is chosen; starting at 80 gives 0.2 and the index is used. Doubles
  // avoid overflow for extreme ranges.
  const double share = (static_cast<double>(std::min(to - 1, **last_ts)) - static_cast<double>(std::max(from, **first_ts)) + 1) / span;
  const bool whole = 4 * share >= 1;
  const std::string columns = "SELECT op_id, ts, sketch, sketch_version, sql_us, lock_us, code_us, op_count, sum_us FROM " + name;
  const std::string text = whole ? columns + " NOT INDEXED WHERE ts >= ?1 AND ts < ?2 AND id >= ?3 AND id < ?4"
                                 : columns + " WHERE ts >= ?1 AND ts < ?2";
  const auto ranges = cut(whole ? low : from, whole ? high : to, 1 + readers.size());
  std::vector<std::array<sql::Param, 4>> params;
  for (const auto& [begin, end] : ranges) {
    // A pass by row id still filters on the full period, with the id range as the cut. Along the
    // index the cut replaces the period, and the two spare nulls are never bound.
    params.push_back(whole ? std::array<sql::Param, 4>{from, to, begin, end} : std::array<sql::Param, 4>{begin, end, nullptr, nullptr});
  }
  const std::size_t bound = whole ? 4 : 2;
  parts.resize(ranges.size());
  // Only a guess for reserve, assuming rows spread evenly over ids and parts; a wrong one costs
  // memory or a reallocation, not correctness.
  const auto expected = static_cast<std::size_t>(share * static_cast<double>(high - low) / static_cast<double>(ranges.size()));
  qel_base::on_threads(parts.size(), [&](std::size_t i) {
    parts[i].rows.reserve(expected);
    // The store's connection keeps its statement cached; a reader's lives
    // for this read.
    if (i == 0) {
      // Only part 0 may touch the store, its statement cache included; other threads use the
      // connection of their own reader.
      auto cached = store.statements().get(text);
      read_part(cached ? *cached : nullptr, std::span(params[i]).first(bound), parts[i]);
      if (!cached) parts[i].read = std::unexpected(std::move(cached.error()));
    } else {
      auto own = sql::Statement::prepare(readers[i - 1].get(), text);
      read_part(own ? &*own : nullptr, std::span(params[i]).first(bound), parts[i]);
      if (!own) parts[i].read = std::unexpected(std::move(own.error()));
    }
  });
  // Errors are looked at after all threads are done. One failed part fails the read, since the
  // rest would be an incomplete period, and the earliest part's error is reported.
  for (auto& part : parts)
    if (!part.read) return std::unexpected(std::move(part.read.error()));
  return parts;
}

// The parts' rows grouped by key, stably: a counting sort over the keys'
// ids, which the store hands out densely, each part counted and placed on
// a thread of its own, its rows of a key after those of the parts before
// it; ids spread far apart are sorted instead. Their sketches' bytes are
// gathered into one buffer.
std::vector<KeyRows> group_by_key(std::vector<RowPart>& parts, StoredRows& rows, SketchBytes& bytes) {
  std::vector<KeyRows> keys;
  std::size_t total = 0;
  std::int64_t first = std::numeric_limits<std::int64_t>::max();
  std::int64_t last = std::numeric_limits<std::int64_t>::min();
  std::vector<std::size_t> bytes_at;
  std::size_t byte_count = 0;
  for (const auto& part : parts) {
    first = std::min(first, part.first_key);
    last = std::max(last, part.last_key);
    total += part.rows.size();
    bytes_at.push_back(byte_count);
    byte_count += part.bytes.size();
  }
  bytes.resize(byte_count);
  // Without rows first and last still hold their crossed starting values, and the span computed
  // from them would be meaningless.
  if (total == 0) return keys;
  const auto span = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);
  // Counting needs a slot per id in the span for each part, so it is used only when the span is
  // under four times the rows: 1000 rows with ids 1 to 3000 are counted, while ten rows with ids
  // up to a million are sorted.
  const bool dense = span < 4 * total;
  std::vector<std::vector<std::size_t>> next(parts.size());
  qel_base::on_threads(parts.size(), [&](std::size_t p) {
    std::ranges::copy(parts[p].bytes, bytes.begin() + static_cast<std::ptrdiff_t>(bytes_at[p]));
    // Swapping with an empty vector frees the part's bytes now, so the period's bytes are not held
    // twice until the end.
    std::vector<std::uint8_t>().swap(parts[p].bytes);
    if (dense) next[p].assign(static_cast<std::size_t>(span) + 1, 0);
    for (auto& row : parts[p].rows) {
      // Turns the offset within the part into one within the shared buffer.
      row.sketch_at += bytes_at[p];
      if (dense) ++next[p][static_cast<std::size_t>(row.op_id - first)];
    }
  });
  if (!dense) {
    rows.reserve(total);
    for (const auto& part : parts) rows.insert(rows.end(), part.rows.begin(), part.rows.end());
    std::ranges::stable_sort(rows, {}, &StoredOperationRow::op_id);
  } else {
    std::size_t at = 0;
    for (std::size_t key = 0; key <= span; ++key) {
      // Replaces each count by the position where that part's rows of the key start. If key A has
      // 2 rows in part 0 and 1 in part 1, and key B has 0 and 3, the starts are 0 and 2 for A, 3
      // and 3 for B, and at ends at 6, the total.
      for (auto& counts : next) at += std::exchange(counts[key], at);
    }
    rows.resize(total);
    qel_base::on_threads(parts.size(), [&](std::size_t p) {
      // The starts give each part its own stretch of every key, so the threads write to different
      // places and need no lock. Going through a part in order keeps its rows of a key in scan
      // order.
      for (const auto& row : parts[p].rows) rows[next[p][static_cast<std::size_t>(row.op_id - first)]++] = row;
    });
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Rows of a key are adjacent by now, so a changed id opens a new entry. The entries come out
    // in ascending id, which keys_between depends on.
    if (keys.empty() || keys.back().op_id != rows[i].op_id) keys.push_back({rows[i].op_id, i, i});
    ++keys.back().end;
  }
  return keys;
}

// Decoded in the grouped order, so that folding a key walks its sketches
// in turn; chunk by chunk over the threads when there are many. Each row's
// sketch takes the slot of its place.
void decode_sketches(StoredRows& rows, const SketchBytes& bytes, std::size_t threads,
                     PeriodRows& period) {
  constexpr std::size_t kChunk = SketchChunks::kChunk;
  // Both tables share one sketch store, so the second table's slots start after the first's and
  // row.sketch has to include the base.
  const std::size_t base = period.sketches.add_slots(rows.size());
  const std::size_t chunks = (rows.size() + kChunk - 1) / kChunk;
  // No more threads than chunks, and one with nothing to do when there are no rows. The limit
  // passed in has to be at least 1.
  threads = std::clamp<std::size_t>(chunks, 1, threads);
  std::vector<std::vector<std::pair<std::size_t, std::string>>> failures(threads);
  const auto decode = [&](std::size_t part) {
    // Chunks are dealt out in turn: with 5 chunks and 2 threads, one takes 0, 2 and 4 and the
    // other 1 and 3. A chunk belongs to one thread alone, so it can be resized and filled without
    // a lock.
    for (std::size_t c = part; c < chunks; c += threads) {
      const std::size_t begin = c * kChunk;
      const std::size_t end = std::min(rows.size(), begin + kChunk);
      auto& chunk = period.sketches.chunk_at(base + begin);
      chunk.resize(end - begin);
      for (std::size_t i = begin; i < end; ++i) {
        auto& row = rows[i];
        auto sketch = decode_stored(std::span(bytes).subspan(row.sketch_at, row.sketch_size), row.sketch_version);
        row.readable = sketch.has_value();
        row.sketch = static_cast<std::uint32_t>(base + i);
        if (sketch) {
          chunk[i - begin] = std::move(*sketch);
        } else {
          failures[part].emplace_back(i, std::move(sketch.error()));
        }
      }
    }
  };
  qel_base::on_threads(threads, decode);
  std::vector<std::pair<std::size_t, std::string>> unreadable;
  for (auto& part : failures) std::ranges::move(part, std::back_inserter(unreadable));
  // Sorting by row makes the order of the reasons independent of how many threads decoded.
  std::ranges::sort(unreadable, {}, &std::pair<std::size_t, std::string>::first);
  for (auto& [i, reason] : unreadable) {
    // From here on row.sketch of an unreadable row is the index of its reason; its sketch slot
    // stays unused.
    rows[i].sketch = static_cast<std::uint32_t>(period.unreadable.size());
    period.unreadable.push_back(std::move(reason));
  }
}

StoreResult<std::vector<OperationKeyEntry>> operation_keys(MetricsStore& store) {
  auto keys = store.statements().get("SELECT id, source, infobase, operation, kind, rules_version FROM ops_keys");
  if (!keys) return std::unexpected(std::move(keys.error()));
  std::vector<OperationKeyEntry> out;
  for (;;) {
    auto row = (*keys)->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    out.push_back({(*keys)->column_int(0), (*keys)->column_text(1), (*keys)->column_text(2), (*keys)->column_text(3),
                   (*keys)->column_text(4), (*keys)->column_text(5)});
  }
  (*keys)->reset();
  return out;
}

// Rows enough for each thread to pay for its start.
std::size_t decode_threads(std::size_t rows) { return std::clamp<std::size_t>(rows / 16'384, 1, kPeriodThreads); }

// The table's rows of [from, to) grouped and decoded, and the first and
// the last ts among them.
StoreResult<std::pair<std::int64_t, std::int64_t>> table_rows(MetricsStore& store, std::span<const Connection> readers,
                                                              std::string_view table, std::int64_t from, std::int64_t to,
                                                              StoredRows& rows, std::vector<KeyRows>& keys,
                                                              PeriodRows& period) {
  auto parts = stored_rows(store, readers, table, from, to);
  if (!parts) return std::unexpected(std::move(parts.error()));
  // Without rows the pair stays crossed, maximum first, which callers can take as an empty range.
  std::pair<std::int64_t, std::int64_t> span{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
  for (const auto& part : *parts) span = {std::min(span.first, part.first_ts), std::max(span.second, part.last_ts)};
  SketchBytes bytes;
  keys = group_by_key(*parts, rows, bytes);
  // Frees the parts' rows, already copied into the grouped ones, before decoding needs memory.
  parts->clear();
  // The rows' offsets refer to bytes, which ends with this function; afterwards a sketch is
  // reached only through row.sketch.
  decode_sketches(rows, bytes, decode_threads(rows.size()), period);
  return span;
}

// Must run inside a snapshot: if a merge moved the watermark between these queries, hours could be
// counted in both tables or in neither.
StoreResult<PeriodRows> snapshot_rows(MetricsStore& store, std::int64_t from, std::int64_t to, std::span<const Connection> readers) {
  auto watermark = ops::day_merge_watermark(store);
  if (!watermark) return std::unexpected(std::move(watermark.error()));
  PeriodRows rows;
  rows.from = from;
  rows.to = to;
  rows.watermark = *watermark;
  const std::int64_t w = *watermark;
  auto keys = operation_keys(store);
  if (!keys) return std::unexpected(std::move(keys.error()));
  rows.keys = std::move(*keys);
  auto first = sql::cached_int(store.statements(), "SELECT MIN(ts) FROM ops_1h WHERE ts >= ?1", {w});
  if (!first) return std::unexpected(std::move(first.error()));
  const std::int32_t offset = ops_merge::store_utc_offset(store);
  rows.range = ops_merge::day_range(offset, w, first->value_or(w));
  // The upper bound is the watermark, not to: a day's length is taken from the start of the next
  // one, which may lie beyond the period.
  auto day_hours = merged_day_hours(store, offset, from, w);
  if (!day_hours) return std::unexpected(std::move(day_hours.error()));
  rows.day_hours = std::move(*day_hours);
  // The store's own connection reads one part, so at most kPeriodThreads - 1 readers are of use.
  readers = readers.first(std::min(readers.size(), kPeriodThreads - 1));
  if (auto days = table_rows(store, readers, "ops_1d", from, std::min(w, to), rows.day_rows, rows.day_keys, rows); !days)
    return std::unexpected(std::move(days.error()));
  auto hours = table_rows(store, readers, "ops_1h", std::max(from, w), to, rows.hour_rows, rows.hour_keys, rows);
  if (!hours) return std::unexpected(std::move(hours.error()));
  std::tie(rows.first_hour, rows.last_hour) = *hours;
  return rows;
}

}  // namespace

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
    // When the next merged day starts within 36 hours, the gap is the day's length: 82,800 seconds
    // make 23 hours. A longer gap means days without rows lie between, and the calendar decides
    // instead.
    if (i + 1 < starts.size() && starts[i + 1] - start < 129'600) {
      span = starts[i + 1] - start;
    } else {
      std::int64_t end = ops_merge::next_day_boundary(start, offset);
      // A boundary less than 12 hours off is taken to be the start's own midnight, seen through a
      // different offset. A start 3600 seconds before it gets the next boundary, 90,000 seconds
      // away if that day has 24 hours, so 25 hours.
      if (end - start <= 43'199) end = ops_merge::next_day_boundary(end, offset);
      // The last day cannot reach past the upper bound, where the hourly rows take over.
      span = std::min(upper, end) - start;
    }
    hours[start] = floor_div(span, kHour);
  }
  return hours;
}

StoreResult<PeriodRows> read_period_rows(MetricsStore& store, std::int64_t from, std::int64_t to, std::span<const Connection> readers) {
  return sql::in_snapshot(store.connection(), [&] { return snapshot_rows(store, from, to, readers); });
}

// The grouped keys whose ids are in [low, high).
std::span<const KeyRows> keys_between(const std::vector<KeyRows>& keys, std::int64_t low, std::int64_t high) {
  const auto begin = std::ranges::lower_bound(keys, low, {}, &KeyRows::op_id);
  const auto end = std::ranges::lower_bound(begin, keys.end(), high, {}, &KeyRows::op_id);
  return {begin, end};
}

// Where the keys are cut for folding on threads: about as many hourly rows
// on each side of every cut. Rows enough for each thread to pay for its start.
std::vector<std::int64_t> fold_cuts(const PeriodRows& rows) {
  std::vector<std::int64_t> cuts{std::numeric_limits<std::int64_t>::min()};
  const std::size_t parts = std::clamp<std::size_t>(rows.hour_rows.size() / 65'536, 1, kPeriodThreads);
  std::size_t next = 1;
  for (const auto& key : rows.hour_keys) {
    if (next < parts && key.begin >= rows.hour_rows.size() * next / parts) {
      cuts.push_back(key.op_id);
      ++next;
    }
  }
  cuts.push_back(std::numeric_limits<std::int64_t>::max());
  return cuts;
}

// The later part's folds merged into the earlier's: keys apart, and the
// shared hours' and days' sketches merged, which equals folding them in one.
void merge_part(OperationReadState& into, OperationReadState& part, std::map<std::int64_t, Sketch>& per_hour,
                std::map<std::int64_t, Sketch>& per_day) {
  // The parts hold different keys, so every record moves over. In the sets of hours a value
  // already present stays behind in the part, which loses nothing.
  into.ops.merge(part.ops);
  for (auto& [at, sketches] : part.per_hour) per_hour[at].merge(sketches.take());
  for (auto& [at, sketches] : part.per_day) per_day[at].merge(sketches.take());
  into.hours_with_data.merge(part.hours_with_data);
  into.hours_left_out.merge(part.hours_left_out);
}

OperationsRead read_operations(const PeriodRows& rows, const OperationQuery& query) {
  const std::int64_t w = rows.watermark;
  OperationsRead result;
  result.watermark = w;
  result.before_watermark = query.from < w;
  RowSelection selection;
  for (const auto& entry : rows.keys) {
    // A key matching both predicates is folded whole, which marks its hours as well. A predicate
    // that is not set matches nothing.
    if (query.select && query.select(entry)) {
      selection.selected.emplace(entry.id, &entry);
    } else if (query.mark_hours && query.mark_hours(entry)) {
      selection.hours_only.insert(entry.id);
    }
  }
  if (selection.selected.empty() && selection.hours_only.empty()) return result;
  const auto cuts = fold_cuts(rows);
  std::vector<OperationReadState> parts(cuts.size() - 1);
  const auto fold_part = [&](std::size_t i) {
    parts[i].breakdown = query.breakdown;
    // Daily rows go first, so that days and points are added in rising time and the hints at the
    // end of the containers fit.
    fold_rows(parts[i], rows.day_rows, keys_between(rows.day_keys, cuts[i], cuts[i + 1]), rows, selection,
              RowTable{true, &rows.day_hours, query.from, std::min(w, query.to)});
    fold_rows(parts[i], rows.hour_rows, keys_between(rows.hour_keys, cuts[i], cuts[i + 1]), rows, selection,
              RowTable{false, nullptr, std::max(query.from, w), query.to});
  };
  qel_base::on_threads(parts.size(), fold_part);
  OperationReadState& state = parts[0];
  // The first part's shared folds have to become plain sketches before the loop, because
  // merge_part merges the other parts into these result maps, not into the state.
  result.per_hour = taken(state.per_hour);
  result.per_day = taken(state.per_day);
  for (std::size_t i = 1; i < parts.size(); ++i) merge_part(state, parts[i], result.per_hour, result.per_day);
  for (auto& [id, record] : state.ops) {
    // Records exist only for selected keys, so at() finds each one. Selected keys without a
    // readable row in the period are absent from the result, and the records come out by ascending
    // id.
    const OperationKeyEntry& key = *selection.selected.at(id);
    record.source = key.source;
    record.infobase = key.infobase;
    record.operation = key.operation;
    record.kind = key.kind;
    record.rules_version = key.rules_version;
    result.records.push_back(std::move(record));
  }
  // Counts distinct hours, so one hour unreadable for several keys counts once.
  result.left_out_hours = state.hours_left_out.size();
  result.hours_with_data = std::move(state.hours_with_data);
  return result;
}

StoreResult<OperationsRead> read_operations(MetricsStore& store, const OperationQuery& query) {
  // No readers are passed, so each table is read in one part on the store's connection; decoding
  // and folding can still use several threads.
  auto rows = read_period_rows(store, query.from, query.to);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return read_operations(*rows, query);
}

}  // namespace qel_metrics_store::ops_read
