// The capacity block: the hours of the capacity window the model works on,
// the forecast of how many more people the server can take, how the last
// saved forecast held, and the caveats.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qel_exec_reports/reports/build.hpp"
#include "qel_exec_reports/reports/capacity/model.hpp"
#include "qel_exec_reports/reports/document.hpp"
#include "qel_metrics_store/error.hpp"

namespace qel_exec_reports::reports::blocks::capacity {

// The change that starts the capacity window.
struct ChangeMark {
  std::string kind;
  std::int64_t ts = 0;
  friend bool operator==(const ChangeMark&, const ChangeMark&) = default;
};

struct CapacitySeries {
  std::optional<double> scatter;
  reports::capacity::model::HistoryCheck check;
  std::vector<reports::capacity::model::CapacityHour> hours;
  std::vector<std::int64_t> covered_hours;
  std::optional<ChangeMark> change_mark;
  std::int64_t window_start = 0;
  std::int64_t window_end = 0;
};

// What one hour of operations adds up to before it becomes a record.
struct HourAccumulator {
  std::vector<std::pair<double, std::uint64_t>> ratios;  // (hour median ÷ usual median, calls)
  std::uint64_t calls = 0;
  std::uint64_t sum_us = 0;
  std::uint64_t lock_us = 0;
  std::uint64_t background_us = 0;
};

// The capacity window is the 90 days before the report's end.
inline constexpr std::int64_t kWindowSeconds = 90 * 86400;

qel_metrics_store::StoreResult<CapacitySeries> collect_series(const build::BlockArgs& args, const std::vector<std::string>& labels);
// The tech-log hours of the labels' operations in [from, to), ascending.
qel_metrics_store::StoreResult<std::vector<std::int64_t>> covered_hours(const build::BlockArgs& args,
                                                                         const std::vector<std::string>& labels,
                                                                         std::int64_t from, std::int64_t to);
// None without people, with fewer than 30 interactive calls or without a
// usable ratio.
std::optional<reports::capacity::model::CapacityHour> hour_record(std::int64_t hour, const HourAccumulator& accumulator,
                                                                  double people, std::optional<double> cpu);

// The headline text with the day the forecast counts from.
BlockHeadline change_mark_text(const CapacitySeries& series, std::int32_t day_utc_offset_s, const std::string& text);

// The block's state and headline text for the model's answer.
std::pair<BlockState, std::string> headline_of(const reports::capacity::model::CapacityForecast& answer);
// The forecast table, the self-check of the stored forecast when it can be
// judged, and the caveats.
std::vector<ReportTable> estimate_details(const reports::capacity::model::Estimate& estimate, const CapacitySeries& series,
                                          std::size_t infobase_count, const build::ReportHosts& hosts,
                                          std::int32_t day_utc_offset_s,
                                          const std::optional<build::DeferredForecast>& stored, const std::string& headline);
// Fills state, headline and details; the forecast to save after an estimate.
std::optional<build::ForecastToDefer> forecast(ReportBlock& block, const CapacitySeries& series, std::size_t infobase_count,
                                               const build::ReportHosts& hosts, std::int32_t day_utc_offset_s,
                                               const std::optional<build::DeferredForecast>& stored);

qel_metrics_store::StoreResult<build::BuiltBlock> build(const build::BlockArgs& args, ReportBlock block);

}  // namespace qel_exec_reports::reports::blocks::capacity

namespace qel_exec_reports::reports::blocks::hourly {

// Hours whose value is more than three times the usual value of their hour
// of the day.
std::set<std::int64_t> spike_hours(const std::map<std::int64_t, double>& series, const std::set<std::int64_t>& people_hours,
                                   std::int32_t utc_offset_s);

}  // namespace qel_exec_reports::reports::blocks::hourly
