// The resources block: processor, memory, volume latency and queue and the
// DBMS waits of a period folded into hours of the day, the bottlenecks
// found in them, and their comparison with the compare period.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qel_exec_reports/reports/blocks/series.hpp"
#include "qel_exec_reports/reports/build.hpp"
#include "qel_exec_reports/reports/document.hpp"
#include "qel_metrics_store/error.hpp"

namespace qel_exec_reports::reports::blocks::resources {

struct HourPoint {
  std::int64_t ts = 0;
  double avg = 0;
  double max = 0;
  friend bool operator==(const HourPoint&, const HourPoint&) = default;
};

// One local hour of the day: the hourly averages that fell into it, one a
// day, and the greatest hourly maximum (0 while empty).
struct HourBin {
  std::vector<double> values;
  double max = 0;
  friend bool operator==(const HourBin&, const HourBin&) = default;
};
using HourBins = std::array<HourBin, 24>;

struct Profile {
  std::vector<HourPoint> points;
  HourBins bins;
  std::int64_t series_id = 0;
  double sum_avg = 0;
  std::vector<qel_metrics_store::Gap> gaps;  // of the period read, after its first point
  std::int64_t recorded_from = 0;            // that first point, within the period
  friend bool operator==(const Profile&, const Profile&) = default;
};

enum class WaitClass : std::uint8_t { Lock = 0, Io = 1, Cpu = 2, Other = 3 };

struct WaitProfile {
  WaitClass wait_class = WaitClass::Lock;
  Profile profile;
  friend bool operator==(const WaitProfile&, const WaitProfile&) = default;
};

struct DiskMeasure {
  std::string letter;
  HourBins latency_bins;  // the greater of read and write latency per hour
  std::optional<Profile> read;
  std::optional<Profile> write;
  std::optional<Profile> queue;
  double peak_latency_ms = 0;
  std::int32_t utc_offset_s = 0;
  friend bool operator==(const DiskMeasure&, const DiskMeasure&) = default;
};

struct ResourceMeasures {
  std::vector<DiskMeasure> disks;
  std::vector<WaitProfile> waits;
  std::vector<std::int64_t> hours;
  // Where no series has a point after the first began recording, that
  // start, and the time the points cover.
  std::vector<CoverageGap> gaps;
  std::int64_t recorded_from = 0;
  std::int64_t covered_s = 0;
  std::optional<Profile> cpu;
  std::optional<Profile> memory;
  double cpu_norm = 80;
  double disk_read_norm = 20;
  double disk_write_norm = 20;
  friend bool operator==(const ResourceMeasures&, const ResourceMeasures&) = default;
};

struct ProcessorBottleneck {
  int from_hour = 0;
  int to_hour = 0;
  double value = 0;  // peak percent
  friend bool operator==(const ProcessorBottleneck&, const ProcessorBottleneck&) = default;
};
struct LocksBottleneck {
  double value = 0;  // percent of the DBMS wait time
  friend bool operator==(const LocksBottleneck&, const LocksBottleneck&) = default;
};
struct DiskBottleneck {
  std::string letter;
  int from_hour = 0;
  int to_hour = 0;
  double value = 0;  // latency, ms
  friend bool operator==(const DiskBottleneck&, const DiskBottleneck&) = default;
};
using Bottleneck = std::variant<ProcessorBottleneck, LocksBottleneck, DiskBottleneck>;

// Nothing when no resource series has a point in [from, to).
qel_metrics_store::StoreResult<std::optional<ResourceMeasures>> measure(qel_metrics_store::MetricsStore& store, std::int64_t from,
                                                                       std::int64_t to, std::int32_t utc_offset_s);
qel_metrics_store::StoreResult<std::optional<Profile>> hourly_profile(qel_metrics_store::MetricsStore& store, std::int64_t series_id,
                                                                     std::int64_t from, std::int64_t to, std::int32_t utc_offset_s);
qel_metrics_store::StoreResult<std::vector<WaitProfile>> wait_profiles(qel_metrics_store::MetricsStore& store,
                                                                      const SeriesCatalog& catalog, std::int64_t from,
                                                                      std::int64_t to, std::int32_t utc_offset_s);
std::vector<std::int64_t> hours_with_points(std::span<const Profile* const> profiles);
// The whole hours the points cover, to the nearest: what the block's rules
// count, so that a period recorded throughout counts all its hours.
std::int64_t covered_hours(const ResourceMeasures& measures);
// The warn levels of the store's norms; the factory levels when they
// cannot be read (with a warning).
double cpu_norm(qel_metrics_store::MetricsStore& store);
std::pair<double, double> disk_norm(qel_metrics_store::MetricsStore& store);
// The volume letters of the disk keys, in key order, repeats included.
std::vector<std::string> disk_keys(const SeriesCatalog& catalog);
HourBins empty_hour_bins();
// The mean of the bin's values; none for an empty bin.
std::optional<double> bin_mean(const HourBin& bin);
// Rounded to one decimal, halves away from zero.
double round_tenth(double x);
HourBins by_hour_of_day(std::span<const HourPoint> points, std::int32_t utc_offset_s);
// 1 clearly below its level in these measures, 0 still at it, 2 unknown.
int clearly_gone(const ResourceMeasures& measures, const Bottleneck& bottleneck);
// A hardware_change moment in [from, to); false with a warning when the
// moments cannot be read.
bool hardware_marks(qel_metrics_store::MetricsStore& store, std::int64_t from, std::int64_t to);
// The hours of the day whose bins hold values, line by line.
std::vector<int> hours_of_day_with_data(std::span<const HourBins* const> lines);
std::string bottleneck_label(const Bottleneck& bottleneck);

qel_metrics_store::StoreResult<build::BuiltBlock> build(const build::BlockArgs& args, ReportBlock block);

}  // namespace qel_exec_reports::reports::blocks::resources

namespace qel_exec_reports::reports::format {
// Exactly one decimal and a decimal comma: «12,0».
std::string one_decimal_comma(double x);
}  // namespace qel_exec_reports::reports::format

namespace qel_exec_reports::reports::blocks::resources::change {

std::optional<double> peak_mean(const HourBins& bins, int from_hour, int to_hour);
std::optional<double> peak_ratio(const std::optional<Profile>& profile, double norm, int from_hour, int to_hour);
// Runs of loaded hours (first, last) of at least `min_length` hours; no run
// wraps past midnight.
std::vector<std::pair<int, int>> loaded_runs(const HourBins& bins, double threshold, int min_length);
// Volumes, then processor, then locks.
std::vector<Bottleneck> bottlenecks(const ResourceMeasures& measures);
// The figure of the bottleneck in other measures and whether it is clearly
// below its level; nothing when they hold no data for it.
std::optional<std::pair<double, bool>> recheck(const ResourceMeasures& measures, const Bottleneck& bottleneck);
// The series of a volume the block shows: read unless write peaks higher
// over the hours; nothing without data there.
const Profile* chosen_side(const DiskMeasure& disk, const ResourceMeasures& measures, int from_hour, int to_hour);

// The block's change against the compare period; none without one or when
// the store does not answer (logged).
std::optional<ReportChange> block_change(const build::BlockArgs& args, const ResourceMeasures& measures,
                                         const std::vector<Bottleneck>& found);

}  // namespace qel_exec_reports::reports::blocks::resources::change
