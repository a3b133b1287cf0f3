// How the server fared over a period: five tiles and the groups of series,
// each with its verdict against the norms, headline values, the worst
// series and a Russian summary line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_metrics_store/error.hpp"

namespace qel_metrics_store {

class MetricsStore;

enum class Verdict : std::uint8_t { Normal = 0, Warning = 1, Alarm = 2, NoData = 3 };

struct WorstSeries {
  std::string key;
  std::string title;
  std::int64_t series_id = 0;
  friend bool operator==(const WorstSeries&, const WorstSeries&) = default;
};

struct OverviewGroup {
  std::string id;
  std::string title;
  Verdict verdict = Verdict::NoData;
  std::optional<double> current;
  // The time of the point `current` is, and whether it is older than two
  // steps of the layer that holds it: the series has had no points since.
  std::optional<std::int64_t> current_ts;
  bool current_stale = false;
  std::string unit;
  std::optional<double> max;
  std::optional<std::int64_t> max_ts;
  std::int64_t above_s = 0;
  std::uint64_t series_total = 0;
  std::uint64_t series_empty = 0;
  // The row that stood furthest beyond its own norm; none within the norms.
  std::optional<WorstSeries> worst;
  // The row whose values `current` and `max` are; none without data.
  std::optional<WorstSeries> headline;
  std::string summary;
};

struct Overview {
  std::vector<OverviewGroup> tiles;
  std::vector<OverviewGroup> groups;
  std::uint32_t cores = 1;
};

namespace overview {

StoreResult<Overview> overview(MetricsStore& store, std::int64_t from, std::int64_t to);

// The summary's pieces: "1 час 1 минуту", "98,5".
std::string duration_text(std::int64_t seconds);
std::string value_text(double value);

}  // namespace overview
}  // namespace qel_metrics_store
