// The two ceilings of the metrics file: the whole file, cut in a fixed order
// of what may go, and the raw operation calls' own ceiling.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/rollup.hpp"

namespace qel_metrics_store {

class MetricsStore;

struct SizeCut {
  enum class HourLayer : std::uint8_t { Undecided, Keep, Cut };
  std::uint64_t deleted_points = 0;
  std::uint64_t deleted_calls = 0;
  std::uint64_t deleted_operation_hours = 0;
  std::uint64_t merged_operation_days = 0;
  std::uint64_t deleted_query_points = 0;
  std::int64_t now = 0;
  std::int64_t protect_from = 0;
  std::uint64_t size_limit_bytes = 0;
  HourLayer hour_layer = HourLayer::Undecided;
  bool wal_mode = false;
  bool wal_stuck = false;
};

namespace size_limit {

StoreResult<void> cut_by_size(MetricsStore& store, SizeCut& cut, const StopPredicate& stop);
StoreResult<std::uint64_t> enforce_ops_raw_limit(MetricsStore& store, const StopPredicate& stop);
StoreResult<std::int64_t> measure_and_reclaim(MetricsStore& store, SizeCut& cut, const StopPredicate& stop);
StoreResult<std::int64_t> table_bytes(MetricsStore& store, std::string_view table);

}  // namespace size_limit

namespace emergency {

struct ShrinkReport {
  std::uint64_t db_freed_bytes = 0;
  std::int64_t disk_freed_bytes = 0;
  bool checkpoint_complete = false;
};

StoreResult<ShrinkReport> shrink(MetricsStore& store, std::int64_t now, std::uint64_t target_bytes, const StopPredicate& stop);
// The size of the main file's "-wal" companion; 0 when it cannot be read.
std::uint64_t wal_size(MetricsStore& store);
// The main file plus its WAL, each 0 when it cannot be read.
std::uint64_t store_disk_bytes(const std::filesystem::path& path);
// A WAL of 16 frames: 16 pages and their headers.
StoreResult<std::int64_t> wal_reset_bytes(MetricsStore& store);

}  // namespace emergency
}  // namespace qel_metrics_store
