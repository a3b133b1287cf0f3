/*
 * Finds the hours at which a series newly goes past its warning or alarm level and turns each into
 * a moment for the store. The norms and the core count sit in the runner, refreshed at the start
 * of a round and used each time hours are written. An alert marks a change of state: each hour is
 * compared with the one before it, taken from the same answer or else from the store, so a long
 * breach is reported once per level reached.
 */
#include <cmath>

#include <fmt/format.h>

#include "../common.hpp"
#include "qel_exec_history/collector/thresholds_watch.hpp"
#include "qel_metrics_store/labels.hpp"
#include "qel_metrics_store/series_read.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::eventlog_history::runner {

namespace log = qel_observability;
using collector::thresholds_watch::format_value;
using qel_metrics_store::NormRow;

namespace {

// The level itself counts as crossed. NaN and infinity never cross, so as a previous value they
// count as normal.
bool crosses(double value, double level, bool higher_is_worse) {
  if (!std::isfinite(value)) return false;
  return higher_is_worse ? value >= level : value <= level;
}

// The first matching pattern wins, so the order of the norms matters. The pointer leads into the
// given vector and is valid only until that vector changes.
const NormRow* norm_of(const std::vector<NormRow>& norms, std::string_view key) {
  for (const NormRow& norm : norms) {
    if (qel_metrics_store::key_matches(norm.key_pattern, key)) return &norm;
  }
  return nullptr;
}

// Looks up the stored hour before the given one. Empty means unknown, whether the series has no
// cached id, the store has no point or the read failed; find_alerts then treats the hour as a
// fresh crossing.
std::optional<double> stored_previous(EventlogRunner& runner, const std::string& key, std::int64_t hour) {
  const auto id = runner.series_ids.find(key);
  if (id == runner.series_ids.end()) return std::nullopt;
  // The range is one second wide and starts at the previous hour, so it asks for that hour's point
  // alone.
  auto read = qel_metrics_store::series_read::read_series(runner.store, id->second, hour - 3600, hour - 3599, 3600);
  if (!read) {
    log::warn(kTarget, "eventlog history: previous hour not read, the hour counts as normal",
              {{"key", key}, {"ts", hour}, {"error", qel_metrics_store::to_string(read.error())}});
    return std::nullopt;
  }
  if (!*read) return std::nullopt;
  const auto* points = std::get_if<std::vector<qel_metrics_store::LayerPoint>>(&(*read)->points);
  if (points == nullptr || points->empty()) return std::nullopt;
  return points->front().avg_value;
}

}  // namespace

// With warn 80, alarm 90 and higher being worse, the hours 70, 85, 95, 92, 85 give a warning at
// the first 85 and an error at 95. Staying above alarm adds nothing, nor does dropping back to 85,
// because the hour before was already past warn.
std::vector<ThresholdAlert> find_alerts(EventlogRunner& runner, const HourValues& values) {
  std::vector<ThresholdAlert> alerts;
  // A core count of zero would turn per-core levels into zero, so it counts as one. With 8 cores a
  // per-core warn of 0.5 becomes 4.
  const double factor = runner.cores == 0 ? 1.0 : static_cast<double>(runner.cores);
  for (const auto& [key, hours] : values) {
    const NormRow* norm = norm_of(runner.norms, key);
    if (norm == nullptr) continue;
    const double warn = norm->per_core ? norm->warn * factor : norm->warn;
    const double alarm = norm->per_core ? norm->alarm * factor : norm->alarm;
    const auto alert = [&](std::int64_t hour, double value, bool error) {
      alerts.push_back({{hour, error ? "error" : "warn", key}, *norm, value, error ? alarm : warn});
    };
    for (const auto& [hour, value] : hours) {
      if (!crosses(value, warn, norm->higher_is_worse)) continue;
      // A neighbour in this answer is preferred; the store is read only where the answer has a gap
      // or begins.
      const auto in_answer = hours.find(hour - 3600);
      const std::optional<double> previous =
          in_answer != hours.end() ? std::optional(in_answer->second) : stored_previous(runner, key, hour);
      const bool at_alarm = crosses(value, alarm, norm->higher_is_worse);
      if (!previous) {
        alert(hour, value, at_alarm);
      } else if (at_alarm && !crosses(*previous, alarm, norm->higher_is_worse)) {
        // A jump from normal straight past alarm gives this one error and no separate warning.
        alert(hour, value, true);
      } else if (!crosses(*previous, warn, norm->higher_is_worse)) {
        alert(hour, value, false);
      }
    }
  }
  std::ranges::stable_sort(alerts, crossing_before, &ThresholdAlert::crossing);
  return alerts;
}

// The moment is dated to the hour that crossed, not to the time of the check, and its text shows
// the level already scaled by the cores.
qel_metrics_store::Moment threshold_moment(const ThresholdAlert& alert) {
  const std::string& key = alert.crossing.series;
  const bool error = alert.crossing.level == "error";
  const std::string threshold = format_value(alert.threshold, alert.norm.unit);
  const std::string message = fmt::format("Ряд: {} ({})\nУровень {}: {}", key, format_value(alert.value, alert.norm.unit),
                                          error ? "тревоги" : "внимания", threshold);
  const std::string series[] = {key};
  return qel_metrics_store::Moment{
      .kind = "threshold",
      .level = alert.crossing.level,
      .source = "eventlog",
      .ts = alert.crossing.hour,
      .title = fmt::format("{} {} {} за час", qel_metrics_store::labels::label_for(key).text,
                           alert.norm.higher_is_worse ? "выше" : "ниже", threshold),
      .details = collector::thresholds_watch::moment_details(alert.norm.key_pattern, series, message),
      .infobase = series_label_of_key(key),
  };
}

}  // namespace qel_exec_history::eventlog_history::runner

namespace qel_exec_history::eventlog_history::runner::catch_up {

// The two reads stand alone: if one fails, its old value stays and the other is still refreshed.
// Before the first success the norms are empty, which switches the threshold check off in
// write_hours, and the core count is 1.
void read_thresholds(EventlogRunner& runner) {
  if (auto norms = qel_metrics_store::thresholds::norms_for(runner.store)) {
    runner.norms = std::move(*norms);
  } else {
    log::warn(kTarget, "eventlog history: thresholds not read, the previous ones stay",
              {{"error", qel_metrics_store::to_string(norms.error())}});
  }
  if (auto cores = qel_metrics_store::thresholds::server_cores(runner.store)) {
    runner.cores = *cores;
  } else {
    log::warn(kTarget, "eventlog history: cpu core count not read, the previous one stays",
              {{"error", qel_metrics_store::to_string(cores.error())}});
  }
}

}  // namespace qel_exec_history::eventlog_history::runner::catch_up
