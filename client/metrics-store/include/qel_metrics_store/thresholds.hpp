// The ten norms of the series, their changed levels kept in the meta record
// `thresholds.overrides`, and the core count that per-core norms scale by.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_metrics_store/error.hpp"

namespace qel_metrics_store {

class MetricsStore;

inline constexpr std::string_view OVERRIDES_META_KEY = "thresholds.overrides";

struct Override {
  std::optional<double> warn;
  std::optional<double> alarm;
  friend bool operator==(const Override&, const Override&) = default;
};

struct NormRow {
  std::string name;
  std::string key_pattern;
  std::string unit;
  double warn = 0;
  double alarm = 0;
  double warn_default = 0;
  double alarm_default = 0;
  bool per_core = false;
  bool higher_is_worse = true;
  friend bool operator==(const NormRow&, const NormRow&) = default;
};

namespace thresholds {

StoreResult<std::map<std::string, Override>> load_norms(MetricsStore& store);
StoreResult<std::vector<NormRow>> norms_for(MetricsStore& store);
std::optional<NormRow> find_rule(const std::vector<NormRow>& rows, std::string_view key);
// The norm a series is judged by: its rule's, per-core levels scaled by the
// server's `cores`; none for a disk's plain free space.
std::optional<NormRow> series_norm(const std::vector<NormRow>& rows, std::string_view name, std::uint32_t cores);
StoreResult<NormRow> set_override(MetricsStore& store, std::string_view pattern, std::optional<double> warn,
                                  std::optional<double> alarm);
StoreResult<std::uint32_t> server_cores(MetricsStore& store);

// A number as people read it: 95, 2.5, NaN, inf.
std::string display_number(double value);

}  // namespace thresholds
}  // namespace qel_metrics_store
