// Heavy hours and days of the peaks block: the heavy test of a day, the
// label of a bucket and the line comparing heavy hours of two periods.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel_exec_reports/reports/document.hpp"
#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/sketch.hpp"

namespace qel_metrics_store {
class MetricsStore;
}

namespace qel_exec_reports::reports::blocks::peaks {

// A local day as days since 1970-01-01, or the UTC start of an hour.
struct LocalDay {
  std::int64_t day = 0;
  friend bool operator==(const LocalDay&, const LocalDay&) = default;
};
struct HourStart {
  std::int64_t ts = 0;
  friend bool operator==(const HourStart&, const HourStart&) = default;
};
using Bucket = std::variant<LocalDay, HourStart>;

struct HeavyBucket {
  std::optional<double> time;
  bool time_heavy = false;
  double time_ratio = 0;
  std::optional<double> jobs;
  bool jobs_heavy = false;
  double jobs_ratio = 0;
  std::optional<double> usual_time;
  Bucket bucket;
  const qel_metrics_store::Sketch* executions = nullptr;
  bool jobs_usually_zero = false;
};

struct DayBucket {
  std::int64_t day = 0;
  std::optional<double> time;
  std::optional<double> jobs;
  const qel_metrics_store::Sketch* executions = nullptr;
};

struct UsualLevels {
  std::optional<double> time;
  std::optional<double> time_spread;
  std::optional<double> jobs;
  std::optional<double> jobs_spread;
};

// "05.03" for a day; "05.03 14:00" for an hour at the day offset.
std::optional<std::string> day_or_hour_label(const Bucket& bucket, std::int32_t offset);

// Well above the usual level: at least 1.5 times it and above it by more
// than three spreads.
bool heavy(double value, double usual, double spread);

// The heavy test of one load against the usual levels; none when not heavy.
std::optional<HeavyBucket> judge(std::optional<double> time, std::optional<double> jobs,
                                 const qel_metrics_store::Sketch* sketch, const UsualLevels& usual, Bucket bucket);

// The days heavy by time or jobs, or with five jobs where there are usually none.
std::vector<HeavyBucket> heavy_days(const std::vector<DayBucket>& days, const UsualLevels& usual);

struct HeavyHoursChange {
  std::string text;
  double amount_hours = 0;
  bool fewer = false;
  friend bool operator==(const HeavyHoursChange&, const HeavyHoursChange&) = default;
};

struct Period {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// None unless the counts differ at least twofold and by three hours, the
// previous count scaled to the current period's length.
std::optional<HeavyHoursChange> heavy_hours_change(std::uint64_t current, std::uint64_t previous, Period current_period,
                                                   Period previous_period, std::int32_t offset);

// The six cells of a heavy bucket in the table «Рядом происходило»: label,
// operation time, its median and 95 %, the usual time, jobs and the notable
// moments of the bucket in the report's infobases.
qel_metrics_store::StoreResult<TableRow> neighbour_row(const HeavyBucket& bucket, std::int32_t offset,
                                                       const std::vector<std::string>& infobases,
                                                       qel_metrics_store::MetricsStore& store);

}  // namespace qel_exec_reports::reports::blocks::peaks
