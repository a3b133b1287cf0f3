// When the technological-log volume runs out of space, from the trend of its
// free space over a window as long as the log history the server keeps.
#include <cmath>
#include <limits>

#include "collector/thresholds_candidate.hpp"
#include "qel_exec_history/collector/thresholds_watch.hpp"
#include "qel_metrics_store/config.hpp"

namespace qel_exec_history::collector::thresholds_watch {
namespace {

constexpr std::int64_t kDefaultHours = 24;
constexpr std::int64_t kNewestMaxAge = 180;
constexpr std::int64_t kShortSpan = 900;
constexpr std::int64_t kShortMinAge = 840;
constexpr std::size_t kShortMinSamples = 6;

// How far before the window start the oldest sample may lie: the store's
// coarser layers after the minute layer's keeping period.
std::int64_t start_tolerance(std::int64_t window_s) {
  // A window shorter than the minute layer's retention may start up to 180 s early; an equal or
  // longer one gets 480 s.
  return window_s < ms::Retention{}.points_1m.count() ? 180 : 480;
}

// Limits only how far the oldest sample lies before the window start. A sample after the start
// gives a negative difference and passes, so callers also check the span.
bool reaches_window_start(std::int64_t oldest, std::int64_t now, std::int64_t window_s) {
  return sat_sub(sat_sub(now, window_s), oldest) <= start_tolerance(window_s);
}

// Leaving a level takes more hours than entering it, which stops flapping at the border. From
// None, 2.3 h is Warn, but after Alarm it stays Alarm; 7 h keeps a raised level at Warn, yet from
// None stays None.
ForecastLevel next_level(double hours, ForecastLevel previous) {
  const bool was_raised = previous != ForecastLevel::None;
  if (hours <= 2.0 || (hours <= 2.5 && previous == ForecastLevel::Alarm)) return ForecastLevel::Alarm;
  if (hours <= 7.5 && was_raised) return ForecastLevel::Warn;
  if (hours <= 6.0) return ForecastLevel::Warn;
  return ForecastLevel::None;
}

}  // namespace

// Expects samples ordered oldest first. The newest may be at most 180 s old, and the oldest must
// reach back to within 60 s of the window start without lying too far before it.
bool window_covered(std::span<const WindowSample> samples, std::int64_t now, std::int64_t window_s) {
  if (samples.empty() || sat_sub(now, samples.back().ts) >= kNewestMaxAge + 1) return false;
  if (sat_sub(now, samples.front().ts) < window_s - 60) return false;
  return reaches_window_start(samples.front().ts, now, window_s);
}

std::optional<std::int64_t> ThresholdWatch::window_length() const {
  // Zero hours and unset hours both mean the default of 24.
  const std::uint64_t hours = history_hours_.value_or(0) == 0 ? kDefaultHours : *history_hours_;
  // Guards the multiplication by 3600; without a length there is neither a forecast nor a covered
  // window.
  if (hours > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 3600)) return std::nullopt;
  return static_cast<std::int64_t>(hours) * 3600;
}

// Fits a least-squares line through the last 900 s and returns the loss in MB per second, for use
// until the full window is available.
std::optional<double> ThresholdWatch::short_window_rate(std::int64_t now, double value, std::int64_t w) const {
  auto first = window_.begin();
  while (first != window_.end() && sat_sub(now, first->ts) > kShortSpan) ++first;
  const auto n = static_cast<std::size_t>(window_.end() - first);
  // The count is tested first, so an empty range never dereferences first.
  if (n < kShortMinSamples || sat_sub(now, first->ts) < kShortMinAge) return std::nullopt;
  // Times are taken relative to the first sample, which keeps the sums small enough for precise
  // doubles.
  const std::int64_t origin = first->ts;
  double mean_t = 0;
  double mean_v = 0;
  for (auto it = first; it != window_.end(); ++it) {
    mean_t += static_cast<double>(it->ts - origin);
    mean_v += it->free_mb;
  }
  mean_t /= static_cast<double>(n);
  mean_v /= static_cast<double>(n);
  double covariance = 0;
  double variance = 0;
  for (auto it = first; it != window_.end(); ++it) {
    const double dt = static_cast<double>(it->ts - origin) - mean_t;
    covariance += (it->free_mb - mean_v) * dt;
    variance += dt * dt;
  }
  // The negated comparisons here and below also turn NaN away.
  if (!(variance > 0)) return std::nullopt;
  const double rate = -covariance / variance;
  // Accepts the rate only if the loss over the whole window exceeds the free space plus the log's
  // present size. At 0.5 MB/s over 86400 s the loss is 43200 MB; with a 10000 MB log, free space
  // must be below 33200 MB.
  if (!(rate > 0) || !(value < static_cast<double>(w) * rate - techlog_mb_.value_or(0))) return std::nullopt;
  return rate;
}

// Changes window_ and forecast_level_, so check() must call it before it reads the level.
ThresholdWatch::Forecast ThresholdWatch::forecast(std::int64_t now, double value) {
  const auto w = window_length();
  if (!w) return {};
  if (!window_.empty()) {
    const std::int64_t newest = window_.back().ts;
    // A clock that went back makes the stored times useless; a gap over 180 s only resets the
    // level, and a repeated moment replaces its sample.
    if (newest > now) {
      window_.clear();
      forecast_level_ = ForecastLevel::None;
    } else if (sat_sub(now, newest) > kNewestMaxAge) {
      forecast_level_ = ForecastLevel::None;
    } else if (newest == now) {
      window_.pop_back();
    }
  }
  window_.push_back({.ts = now, .free_mb = value});
  const std::int64_t start = sat_sub(now, *w);
  const std::int64_t far = sat_sub(start, *w);
  while (window_.size() >= 2 && (window_[1].ts < start || window_.front().ts < far)) window_.pop_front();

  const bool full = sat_sub(now, window_.front().ts) >= *w - 60 && reaches_window_start(window_.front().ts, now, *w);
  std::optional<double> rate;
  if (full) {
    const WindowSample& oldest = window_.front();
    // The divisor is positive: a window is at least 3600 s, and full demands a span within 60 s of
    // it.
    const double loss = (oldest.free_mb - value) / static_cast<double>(sat_sub(now, oldest.ts));
    if (loss > 0) rate = loss;
  } else {
    rate = short_window_rate(now, value, *w);
  }
  if (!rate) {
    forecast_level_ = ForecastLevel::None;
    return {};
  }
  // For example, 7200 MB at 0.5 MB/s last 14400 s, that is 4 h, which raises Warn.
  const double hours = value / *rate / 3600.0;
  if (!std::isfinite(hours)) return {};
  ForecastLevel level = next_level(hours, forecast_level_);
  // A short trend may not raise an alarm while the log's size is unknown, since the test in
  // short_window_rate then counted it as zero.
  if (!full && level == ForecastLevel::Alarm && !techlog_mb_) level = ForecastLevel::Warn;
  forecast_level_ = level;
  return {.speaks = level != ForecastLevel::None, .hours = hours};
}

}  // namespace qel_exec_history::collector::thresholds_watch
