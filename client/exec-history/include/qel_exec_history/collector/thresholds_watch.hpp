// Norm crossings of the step's values: each series is followed through an
// episode while it stays beyond a level, and a "threshold" moment is made
// once a level has held long enough (one for warn, one more for alarm).
// The free space of the technological-log volume also gets a forecast of
// when it runs out, which may raise its level early, and a verdict for the
// disk guard.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "qel_exec_history/collector/store.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/thresholds.hpp"

namespace qel_exec_history::collector::thresholds_watch {

namespace ms = qel_metrics_store;

struct WindowSample {
  std::int64_t ts = 0;
  double free_mb = 0;
  friend bool operator==(const WindowSample&, const WindowSample&) = default;
};

enum class ForecastLevel : std::uint8_t { Warn = 0, Alarm = 1, None = 2 };
enum class Announced : std::uint8_t { Warn = 0, Alarm = 1, Nothing = 2 };

struct ThresholdEpisode {
  std::string key;
  std::optional<std::int64_t> alarm_since;
  std::int64_t since = 0;
  std::int64_t last_seen = 0;
  Announced announced = Announced::Nothing;
};

namespace verdict {
struct Normal {
  friend bool operator==(const Normal&, const Normal&) = default;
};
struct Pending {
  friend bool operator==(const Pending&, const Pending&) = default;
};
struct AlarmHeld {
  bool forecast = false;
  double hours_to_empty = 0;
  std::string key;
  std::optional<std::string> path;
  double free_mb = 0;
  double alarm = 0;
  friend bool operator==(const AlarmHeld&, const AlarmHeld&) = default;
};
}  // namespace verdict
using DiskVerdict = std::variant<verdict::Normal, verdict::Pending, verdict::AlarmHeld>;

class ThresholdWatch {
 public:
  // `cores` from the operating system's processor count.
  ThresholdWatch(bool is_service, std::int64_t min_hold_s);
  ThresholdWatch(bool is_service, std::int64_t min_hold_s, std::uint32_t cores);

  // Replaced by the batch flush whenever it reads the norms again.
  std::vector<ms::NormRow> norms;
  std::optional<std::int64_t> norms_read_at;

  void set_disk_key(std::optional<std::string> key);
  void set_disk_path(std::optional<std::string> path);
  void set_history_hours(std::optional<std::uint64_t> hours);
  void set_techlog_mb(std::optional<double> mb);
  // A window restored from the store.
  void install_window(std::vector<WindowSample> samples);
  bool window_covered(std::int64_t now) const;

  std::vector<ms::Moment> check(std::int64_t now, std::span<const store::Sample> samples);
  std::optional<DiskVerdict> take_disk_verdict();

  const std::deque<WindowSample>& window() const { return window_; }
  ForecastLevel forecast_level() const { return forecast_level_; }
  const std::unordered_map<std::string, ThresholdEpisode>& episodes() const { return episodes_; }

 private:
  struct Forecast {
    bool speaks = false;
    double hours = 0;
  };
  struct Candidate;

  void reset_disk_state();
  std::optional<std::int64_t> window_length() const;
  Forecast forecast(std::int64_t now, double value);
  std::optional<double> short_window_rate(std::int64_t now, double value, std::int64_t w) const;
  ms::Moment group_moment(std::span<const Candidate> group, std::int64_t now) const;

  std::optional<std::int64_t> last_check_;
  std::optional<std::string> disk_key_;
  std::optional<std::string> disk_path_;
  std::optional<std::uint64_t> history_hours_;
  std::optional<double> techlog_mb_;
  std::deque<WindowSample> window_;
  ForecastLevel forecast_level_ = ForecastLevel::None;
  std::optional<DiskVerdict> disk_verdict_;
  std::unordered_map<std::string, ThresholdEpisode> episodes_;
  std::int64_t min_hold_s_ = 300;
  bool is_service_ = false;
  std::uint32_t cores_ = 1;
};

// Whether the samples cover a forecast window of `window_s` ending now.
bool window_covered(std::span<const WindowSample> samples, std::int64_t now, std::int64_t window_s);

// No decimals within 0.05 of a whole number, else one; then " unit".
std::string format_value(double value, std::string_view unit);
// {"message","metric","series"} in that order, compact.
std::string moment_details(std::string_view metric, std::span<const std::string> series, std::string_view message);

}  // namespace qel_exec_history::collector::thresholds_watch
