// Reads of operation statistics over a period: merged days below the
// day-merge watermark and hours above it, folded per operation in one
// snapshot, with the breakdowns the reports ask for.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/local_days.hpp"
#include "qel_metrics_store/sketch.hpp"
#include "qel_metrics_store/store.hpp"

namespace qel_metrics_store {

struct OperationKeyEntry {
  std::int64_t id = 0;
  std::string source;
  std::string infobase;
  std::string operation;
  std::string kind;
  std::string rules_version;
};

// sql_us, lock_us, code_us summed.
using TimeSplit = std::array<std::uint64_t, 3>;

struct HourPoint {
  std::optional<double> median;
  std::optional<std::int64_t> lock_us;
  std::int64_t op_count = 0;
  std::int64_t sum_us = 0;
  friend bool operator==(const HourPoint&, const HourPoint&) = default;
};

// What the caller asks beyond the totals per operation.
enum class Breakdown : std::uint8_t { None = 0, PerDay = 1, AllPerHourAndDay = 2, PerHourOfDay = 3, HourPoints = 4 };

struct OperationQuery {
  std::function<bool(const OperationKeyEntry&)> select;
  std::function<bool(const OperationKeyEntry&)> mark_hours;
  std::int64_t from = 0;
  std::int64_t to = 0;
  Breakdown breakdown = Breakdown::None;
};

struct OperationRecord {
  std::string source;
  std::string infobase;
  std::string operation;
  std::string kind;
  std::string rules_version;
  std::optional<TimeSplit> split;
  Sketch sketch;
  std::set<std::int64_t> days;
  std::map<std::int64_t, Sketch> per_day;
  std::map<int, Sketch> per_hour_of_day;
  std::map<std::int64_t, HourPoint> points;
};

struct OperationsRead {
  std::vector<OperationRecord> records;
  std::uint64_t left_out_hours = 0;
  std::map<std::int64_t, Sketch> per_hour;
  std::map<std::int64_t, Sketch> per_day;
  std::set<std::int64_t> hours_with_data;
  std::int64_t watermark = 0;
  bool before_watermark = false;
};

// One stored row of ops_1d or ops_1h, its sketch decoded once at the read
// into the period's sketches, or the reason it could not be. Decoded after
// the rows are grouped by key, so that a key's sketches lie together. No
// member has a default, so that a table of them is sized without being
// filled (UnfilledAllocator).
struct StoredOperationRow {
  std::int64_t op_id;
  std::int64_t ts;
  std::int64_t op_count;
  std::int64_t sum_us;
  std::int64_t sketch_version;
  // The encoded bytes among the read's, until decoded.
  std::size_t sketch_at;
  TimeSplit split;
  std::uint32_t sketch_size;
  // Into the period's sketches when decoded, else into its unreadable ones.
  std::uint32_t sketch;
  // Only when all three times are stored and none is negative.
  bool has_split;
  bool readable;
};

// Sizes a vector without filling it: the rows of a period are written by
// the threads that place them, each touching its own pages first, instead
// of one thread clearing the whole table beforehand.
template <class T>
struct UnfilledAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnfilledAllocator<U>;
  };
  UnfilledAllocator() = default;
  template <class U>
  UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    std::construct_at(at, std::forward<Args>(args)...);
  }
};
using StoredRows = std::vector<StoredOperationRow, UnfilledAllocator<StoredOperationRow>>;

// The rows of one key: [begin, end) of its table's rows.
struct KeyRows {
  std::int64_t op_id = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The operations of a period as one snapshot of the store holds them: the
// keys, the day-merge watermark, the spans of merged days and every row.
// Reads of any part of the period fold from it in memory,
// so a report reads its period once however many blocks ask.
// Sketches in chunks, each sized by the thread that decodes into it: the
// pages of a million sketches are then first touched on those threads
// rather than all on one.
class SketchChunks {
 public:
  static constexpr std::size_t kChunk = std::size_t{1} << 14;
  const Sketch& operator[](std::size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
  // The first of n more slots, at a chunk's start; their chunks stay empty
  // until sized.
  std::size_t add_slots(std::size_t n) {
    const std::size_t first = chunks_.size() * kChunk;
    chunks_.resize(chunks_.size() + (n + kChunk - 1) / kChunk);
    return first;
  }
  std::vector<Sketch>& chunk_at(std::size_t first) { return chunks_[first / kChunk]; }
  // One more slot after the last; its index.
  std::size_t append(Sketch sketch) {
    if (chunks_.empty() || chunks_.back().size() == kChunk) chunks_.emplace_back();
    chunks_.back().push_back(std::move(sketch));
    return (chunks_.size() - 1) * kChunk + chunks_.back().size() - 1;
  }

 private:
  std::vector<std::vector<Sketch>> chunks_;
};

struct PeriodRows {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t watermark = 0;
  DayRange range;
  std::vector<OperationKeyEntry> keys;
  std::map<std::int64_t, std::int64_t> day_hours;
  // Each table's rows grouped by key in id order, in the store's order
  // within a key, so that a read visits only the keys it selects.
  StoredRows day_rows;
  std::vector<KeyRows> day_keys;
  StoredRows hour_rows;
  std::vector<KeyRows> hour_keys;
  // The first and the last ts of hour_rows (first past last when none).
  std::int64_t first_hour = 0;
  std::int64_t last_hour = -1;
  // Every block folds the same rows: each sketch is decoded once here, in
  // the slot of its row (an unreadable row's stays empty).
  SketchChunks sketches;
  std::vector<std::string> unreadable;
};

namespace ops_read {

StoreResult<OperationsRead> read_operations(MetricsStore& store, const OperationQuery& query);
// The most threads a read of a period's rows runs on: the caller's and one
// for each reader beside it, and as many to decode the sketches.
inline constexpr std::size_t kPeriodThreads = 4;

// Inside the caller's transaction, or in one of its own when there is none.
// `readers` (of the caller's ReadSnapshot) read parts of the rows at once.
StoreResult<PeriodRows> read_period_rows(MetricsStore& store, std::int64_t from, std::int64_t to,
                                         std::span<const Connection> readers = {});
// The same answer as from the store for a query within the rows' period.
OperationsRead read_operations(const PeriodRows& rows, const OperationQuery& query);
// Inside the caller's transaction: the hours each merged day covers.
StoreResult<std::map<std::int64_t, std::int64_t>> merged_day_hours(MetricsStore& store, std::int32_t offset,
                                                                   std::int64_t from, std::int64_t upper);

}  // namespace ops_read
}  // namespace qel_metrics_store
