// The series of one key pattern over a period as a matrix of means, with
// the band of smallest, mean and largest values across them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_metrics_store/error.hpp"

namespace qel_metrics_store {

class MetricsStore;

struct BandEntry {
  std::int64_t ts = 0;
  double min = 0;
  double avg = 0;
  double max = 0;
  friend bool operator==(const BandEntry&, const BandEntry&) = default;
};

struct FamilyRow {
  std::string name;
  std::string unit;
  std::int64_t id = 0;
  friend bool operator==(const FamilyRow&, const FamilyRow&) = default;
};

struct FamilyTable {
  std::vector<BandEntry> band;
  std::int64_t step_s = 0;
  std::vector<FamilyRow> rows;
  std::vector<std::int64_t> col_ts;
  std::int64_t col_step_s = 0;
  std::vector<std::vector<std::optional<double>>> values;
  std::uint64_t rows_total = 0;
  bool rows_truncated = false;
};

namespace family {

StoreResult<FamilyTable> read_family(MetricsStore& store, std::string_view pattern, std::int64_t from, std::int64_t to,
                                     std::int64_t step, std::uint64_t max_rows, std::uint64_t max_cols);
// The narrowest column width of the ladder that fits the period in `max_cols`.
std::int64_t column_step(std::int64_t from, std::int64_t to, std::int64_t step, std::uint64_t max_cols);

}  // namespace family
}  // namespace qel_metrics_store
