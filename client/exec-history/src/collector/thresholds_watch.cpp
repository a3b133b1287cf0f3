/*
 * Checks batches of samples against norms and turns crossings that lasted long enough into
 * moments. For each series outside its normal range an episode remembers when the crossing began
 * and what was already announced. The disk series also passes through the free-space forecast,
 * whose level can raise it early, and leaves a verdict to be collected separately. Candidates
 * found in one check are then merged into one moment per norm and level. The disk settings share
 * the forecast window, so changing the key, path or history length discards that state.
 */
#include "qel_exec_history/collector/thresholds_watch.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "collector/thresholds_candidate.hpp"
#include "qel_metrics_store/labels.hpp"

namespace qel_exec_history::collector::thresholds_watch {
namespace {

enum class Level { Normal, Warn, Alarm };

constexpr std::int64_t kForgetChecksAfter = 60;
constexpr std::int64_t kDiskEpisodeKeptBelow = 181;
constexpr std::int64_t kSeriesSilence = 180;

// Reaching the level exactly already counts, in both directions.
bool reaches(const ms::NormRow& norm, double value, double level) {
  return norm.higher_is_worse ? value >= level : value <= level;
}

}  // namespace

// hardware_concurrency() may return 0 when the count is unknown; a scale of zero would make
// per-core levels meaningless.
ThresholdWatch::ThresholdWatch(bool is_service, std::int64_t min_hold_s)
    : ThresholdWatch(is_service, min_hold_s, std::max(1u, std::thread::hardware_concurrency())) {}

ThresholdWatch::ThresholdWatch(bool is_service, std::int64_t min_hold_s, std::uint32_t cores)
    : min_hold_s_(min_hold_s), is_service_(is_service), cores_(std::max(1u, cores)) {}

// Erases the episode under the current disk_key_, so setters must call it before they store a new
// key. It also drops the log size, which has to be set again afterwards.
void ThresholdWatch::reset_disk_state() {
  window_.clear();
  forecast_level_ = ForecastLevel::None;
  techlog_mb_.reset();
  if (disk_key_) episodes_.erase(*disk_key_);
}

void ThresholdWatch::set_disk_key(std::optional<std::string> key) {
  // Repeating the same value must cost nothing: a reset here would lose the collected window and
  // the running hold.
  if (key == disk_key_) return;
  reset_disk_state();
  disk_key_ = std::move(key);
}

void ThresholdWatch::set_disk_path(std::optional<std::string> path) {
  if (path == disk_path_) return;
  reset_disk_state();
  disk_path_ = std::move(path);
}

void ThresholdWatch::set_history_hours(std::optional<std::uint64_t> hours) {
  if (hours == history_hours_) return;
  reset_disk_state();
  history_hours_ = hours;
}

void ThresholdWatch::set_techlog_mb(std::optional<double> mb) { techlog_mb_ = mb; }

// Samples must come oldest first, because the forecast takes the back as the newest and trims from
// the front. The level restarts, as it belonged to the previous window.
void ThresholdWatch::install_window(std::vector<WindowSample> samples) {
  window_.assign(samples.begin(), samples.end());
  forecast_level_ = ForecastLevel::None;
}

bool ThresholdWatch::window_covered(std::int64_t now) const {
  const auto w = window_length();
  if (!w) return false;
  // Copied because a span needs contiguous storage.
  const std::vector<WindowSample> samples(window_.begin(), window_.end());
  return thresholds_watch::window_covered(samples, now, *w);
}

// Hands the verdict over once; a second call before the next disk sample returns nothing.
std::optional<DiskVerdict> ThresholdWatch::take_disk_verdict() { return std::exchange(disk_verdict_, std::nullopt); }

std::vector<ms::Moment> ThresholdWatch::check(std::int64_t now, std::span<const store::Sample> samples) {
  // After a pause over 60 s a hold can no longer be proven, so episodes are forgotten. The disk
  // episode alone survives pauses of up to 180 s: at 100 s only it remains, at 181 s none does.
  if (last_check_ && sat_sub(now, *last_check_) > kForgetChecksAfter) {
    const bool keep_disk = sat_sub(now, *last_check_) < kDiskEpisodeKeptBelow;
    std::erase_if(episodes_, [&](const auto& entry) { return !(keep_disk && disk_key_ && entry.first == *disk_key_); });
  }
  last_check_ = now;
  if (norms.empty()) return {};

  std::vector<Candidate> candidates;
  for (const auto& [key, value] : samples) {
    // A non-finite value is no evidence either way, so it leaves the episode as it was.
    if (!std::isfinite(value)) continue;
    // The first matching norm wins, so the order of norms matters when patterns overlap.
    const auto norm = std::ranges::find_if(norms, [&](const ms::NormRow& n) {
      return ms::key_matches(n.key_pattern, key).has_value();
    });
    if (norm == norms.end()) continue;
    const bool is_disk = norm->key_pattern == kDiskPattern;
    if (is_disk && (!disk_key_ || key != *disk_key_)) continue;
    // Must run before the level is chosen, since it updates the forecast_level_ read below.
    const Forecast forecast = is_disk ? this->forecast(now, value) : Forecast{};

    const double scale = norm->per_core ? static_cast<double>(cores_) : 1.0;
    const double warn = norm->warn * scale;
    const double alarm = norm->alarm * scale;
    Level level = Level::Normal;
    // An alarm by value outranks the forecast, and the forecast outranks a warning by value. Free
    // space still above both levels can thus be in alarm because it is running out.
    if (reaches(*norm, value, alarm)) {
      level = Level::Alarm;
    } else if (is_disk && forecast_level_ != ForecastLevel::None) {
      level = forecast_level_ == ForecastLevel::Alarm ? Level::Alarm : Level::Warn;
    } else if (reaches(*norm, value, warn)) {
      level = Level::Warn;
    }
    if (level == Level::Normal) {
      // Back to normal ends the episode, so the next crossing waits out the hold again and may be
      // announced anew.
      episodes_.erase(key);
      if (is_disk) disk_verdict_ = verdict::Normal{};
      continue;
    }

    auto [it, created] = episodes_.try_emplace(key, ThresholdEpisode{.key = key, .since = now, .last_seen = now});
    ThresholdEpisode& episode = it->second;
    // A series unseen for over 180 s starts afresh, even when checks themselves went on without a
    // gap.
    if (sat_sub(now, episode.last_seen) > kSeriesSilence) episode = ThresholdEpisode{.key = key, .since = now, .last_seen = now};
    episode.last_seen = now;
    const bool is_alarm = level == Level::Alarm;
    std::int64_t held = 0;
    // Alarm has its own clock. With a hold of 120 s, a warning from 0 that turns into an alarm at
    // 90 is announced as an alarm at 210 at the earliest. Falling back to Warn clears this clock
    // but keeps since.
    if (is_alarm) {
      if (!episode.alarm_since) episode.alarm_since = now;
      held = sat_sub(now, *episode.alarm_since);
    } else {
      episode.alarm_since.reset();
      held = sat_sub(now, episode.since);
    }
    // Announces each level at most once per episode, and only upwards: an alarm may follow a
    // warning, but a warning after an announced alarm stays silent.
    const bool announce = held >= min_hold_s_ && (episode.announced == Announced::Nothing ||
                                                  (episode.announced == Announced::Warn && is_alarm));
    if (announce) {
      episode.announced = is_alarm ? Announced::Alarm : Announced::Warn;
      candidates.push_back(Candidate{.per_core = norm->per_core,
                                     .raw_threshold = is_alarm ? norm->alarm : norm->warn,
                                     .forecast = forecast.speaks,
                                     .hours_to_empty = forecast.hours,
                                     .key = key,
                                     .value = value,
                                     .norm = &*norm,
                                     .threshold = is_alarm ? alarm : warn,
                                     .held_s = held,
                                     .cores = cores_,
                                     .is_alarm = is_alarm});
    }
    if (is_disk) {
      // Set on each abnormal disk sample, whether or not a moment is due. Until the alarm has
      // lasted the minimum hold the verdict is Pending, and a mere warning stays Pending too.
      if (episode.alarm_since && sat_sub(now, *episode.alarm_since) >= min_hold_s_) {
        disk_verdict_ = verdict::AlarmHeld{.forecast = forecast.speaks,
                                           .hours_to_empty = forecast.hours,
                                           .key = key,
                                           .path = disk_path_,
                                           .free_mb = value,
                                           .alarm = norm->alarm};
      } else {
        disk_verdict_ = verdict::Pending{};
      }
    }
  }

  // One moment per (norm, level), in the order of their first members.
  std::vector<std::vector<Candidate>> groups;
  // A linear search keeps groups in order of first appearance. Warnings and alarms of one norm
  // stay apart because a moment has a single level.
  for (auto& candidate : candidates) {
    const auto group = std::ranges::find_if(groups, [&](const std::vector<Candidate>& g) {
      return g.front().norm->key_pattern == candidate.norm->key_pattern && g.front().is_alarm == candidate.is_alarm;
    });
    if (group == groups.end()) {
      groups.push_back({std::move(candidate)});
    } else {
      group->push_back(std::move(candidate));
    }
  }
  std::vector<ms::Moment> moments;
  moments.reserve(groups.size());
  for (const auto& group : groups) moments.push_back(group_moment(group, now));
  return moments;
}

}  // namespace qel_exec_history::collector::thresholds_watch
