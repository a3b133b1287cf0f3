/*
 * Decides when heavy log work has to wait, from two signals kept in one mutex-guarded state: the
 * length of cluster polls and the latency of the data disk. observe_poll compares a poll with a
 * limit built from the median of recent ones, raises the busy flag on a slow or timed-out poll and
 * lowers it after enough calm ones. The query methods read the clock, lock, and run expire_locked
 * before they look at a flag, so an outdated flag is dropped even when no new measurement arrives.
 */
#include "qel_exec_history/collector/cluster_busy.hpp"

#include <algorithm>
#include <vector>

#include "collector/cluster_busy_state.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::cluster_busy {
namespace {

namespace obs = qel_observability;
using std::chrono::nanoseconds;

std::string_view reason_text(bool timed_out) { return timed_out ? "poll_timeout" : "slow_poll"; }

// Sorts a copy, because the ring's own order decides which duration is evicted next. With an even
// count the upper middle value is taken: 100, 200, 300 and 400 ms give index 2, so 300 ms.
std::optional<nanoseconds> median_of(const std::deque<nanoseconds>& ring) {
  if (ring.empty()) return std::nullopt;
  std::vector<nanoseconds> sorted(ring.begin(), ring.end());
  std::ranges::sort(sorted);
  return sorted[sorted.size() / 2];
}

// There is no limit until min_polls durations are kept, so poll_window must be at least min_polls
// for slow polls to be noticed. The larger bound wins: with a factor of 3 and a margin of 500 ms,
// a 200 ms median gives max(600, 700) = 700 ms and a 1000 ms median gives max(3000, 1500) = 3000
// ms. The margin keeps small jitter on a fast cluster from counting as slow.
std::optional<nanoseconds> slow_limit(const std::optional<nanoseconds>& median, std::size_t kept,
                                      const ClusterBusyConfig& config) {
  if (!median || kept < config.min_polls) return std::nullopt;
  const std::chrono::duration<double> scaled =
      std::chrono::duration<double>(*median) * config.slow_factor;
  return std::max(std::chrono::duration_cast<nanoseconds>(scaled), *median + config.slow_margin);
}

// Starts a busy spell; later bad polls of the same spell only refresh its figures in observe_poll.
// The limit is empty when a timeout arrives before enough polls are kept, and the log line then
// goes without it.
void raise_cluster_flag(ClusterBusyState& state, bool timed_out, nanoseconds duration,
                        const std::optional<nanoseconds>& median, const std::optional<nanoseconds>& limit,
                        Instant now) {
  const std::uint64_t last_ms = whole_ms(duration);
  const std::uint64_t median_ms = median ? whole_ms(*median) : 0;
  const std::uint64_t samples = state.poll_durations.size();
  if (limit) {
    obs::info("qel::cluster_busy", "cluster busy: heavy log work is postponed",
              {{"reason", reason_text(timed_out)},
               {"last_ms", last_ms},
               {"median_ms", median_ms},
               {"limit_ms", whole_ms(*limit)},
               {"samples", samples}});
  } else {
    obs::info("qel::cluster_busy", "cluster busy: heavy log work is postponed",
              {{"reason", reason_text(timed_out)}, {"last_ms", last_ms}, {"median_ms", median_ms}, {"samples", samples}});
  }
  state.busy_since = now;
  state.busy_timed_out = timed_out;
  state.busy_last_ms = last_ms;
  state.busy_median_ms = median_ms;
  // An earlier spell may have left this mark set, and with it hold_reason would ignore the new
  // spell.
  state.busy_held_too_long = false;
}

// Calm polls must come in a row, since observe_poll zeroes the count on a bad one. With calm_polls
// at 3, the sequence calm, calm, bad, calm leaves the count at 1 and the flag up.
void count_calm_poll(ClusterBusyState& state, const ClusterBusyConfig& config, nanoseconds duration,
                     const std::optional<nanoseconds>& median, Instant now) {
  state.calm_count += 1;
  if (state.calm_count < config.calm_polls) return;
  obs::info("qel::cluster_busy", "cluster is calm again: heavy log work may resume",
            {{"normal_polls", state.calm_count},
             {"last_ms", whole_ms(duration)},
             {"median_ms", median ? whole_ms(*median) : 0},
             {"busy_s", whole_s(elapsed(now, *state.busy_since))}});
  state.busy_since.reset();
  state.calm_count = 0;
}

}  // namespace

ClusterBusy::ClusterBusy() : ClusterBusy(ClusterBusyConfig{}, qel_platform::system_clock()) {}

ClusterBusy::ClusterBusy(ClusterBusyConfig config, std::shared_ptr<const qel_platform::Clock> clock)
    : state_(std::make_shared<ClusterBusyState>()), config_(config), clock_(std::move(clock)) {}

// Ages both halves. A flag whose measurements have stopped is dropped; one that is up longer than
// max_hold stays raised but is marked, and the mark ends its hold on work. The stale test comes
// first in each half, so a dropped flag is not also reported as held too long.
void expire_locked(ClusterBusyState& state, const ClusterBusyConfig& config, Instant now) {
  if (state.last_disk_sample_at && elapsed(now, *state.last_disk_sample_at) > config.stale_after) {
    // A streak must not bridge a silence: slow samples from before the gap would otherwise count
    // towards a new overload.
    state.slow_streak = 0;
    state.calm_streak = 0;
    if (state.overload) {
      obs::warn("qel::cluster_busy", "data disk overload flag dropped: no disk samples for too long",
                {{"volume", state.overload->volume},
                 {"silent_s", whole_s(elapsed(now, *state.last_disk_sample_at))}});
      state.overload.reset();
    }
  }
  // Testing the mark first makes the warning appear once per overload rather than on each later
  // call.
  if (state.overload && !state.overload->held_too_long &&
      elapsed(now, state.overload->since) > config.max_hold) {
    state.overload->held_too_long = true;
    obs::warn("qel::cluster_busy", "data disk overloaded for too long: postponed work resumes anyway",
              {{"volume", state.overload->volume},
               {"held_s", whole_s(elapsed(now, state.overload->since))},
               {"max_hold_s", whole_s(config.max_hold)},
               {"peak_ms", state.overload->peak_ms}});
  }
  if (state.busy_since && state.last_poll_at && elapsed(now, *state.last_poll_at) > config.stale_after) {
    // Only the flag and its calm count go; poll_durations stays, so the next poll still has a
    // median to be compared with.
    state.busy_since.reset();
    state.calm_count = 0;
    obs::warn("qel::cluster_busy", "cluster busy flag dropped: no rac polls for too long",
              {{"silent_s", whole_s(elapsed(now, *state.last_poll_at))},
               {"stale_after_s", whole_s(config.stale_after)}});
  }
  if (state.busy_since && !state.busy_held_too_long && elapsed(now, *state.busy_since) > config.max_hold) {
    state.busy_held_too_long = true;
    obs::warn("qel::cluster_busy", "cluster busy for too long: heavy log work resumes anyway",
              {{"reason", reason_text(state.busy_timed_out)},
               {"held_s", whole_s(elapsed(now, *state.busy_since))},
               {"max_hold_s", whole_s(config.max_hold)},
               {"last_ms", state.busy_last_ms},
               {"median_ms", state.busy_median_ms}});
  }
}

void ClusterBusy::expire_flags(Instant now) const {
  std::lock_guard lock(state_->mutex);
  expire_locked(*state_, config_, now);
}

// Expiry runs before last_poll_at is updated, or the new poll would hide the silence before it.
// The median and the limit are taken before this duration joins the window, so a poll is not
// measured against itself.
void ClusterBusy::observe_poll(nanoseconds duration, bool timed_out, Instant now) const {
  std::lock_guard lock(state_->mutex);
  ClusterBusyState& state = *state_;
  expire_locked(state, config_, now);
  const std::optional<nanoseconds> median = median_of(state.poll_durations);
  const std::optional<nanoseconds> limit = slow_limit(median, state.poll_durations.size(), config_);
  // A poll exactly at the limit is not slow. A timeout needs no limit to be bad.
  const bool slow = !timed_out && limit && duration > *limit;
  const bool bad = timed_out || slow;
  // The mark can outlive the flag it belonged to, so it counts only together with busy_since.
  const bool held_too_long = state.busy_since && state.busy_held_too_long;
  // Bad polls stay out of the window, or a long slow spell would lift the median and hide itself.
  // Once the flag has been held too long they are let in, so the median can move to the new speed
  // and polls of that length can become calm.
  if (!bad || held_too_long) {
    state.poll_durations.push_back(duration);
    while (state.poll_durations.size() > config_.poll_window) state.poll_durations.pop_front();
  }
  state.last_poll_at = now;
  if (bad) {
    state.calm_count = 0;
    // busy_since is left alone here, so max_hold runs from the first bad poll of the spell.
    if (state.busy_since) {
      state.busy_timed_out = timed_out;
      state.busy_last_ms = whole_ms(duration);
      state.busy_median_ms = median ? whole_ms(*median) : 0;
    } else {
      raise_cluster_flag(state, timed_out, duration, median, limit, now);
    }
  } else if (state.busy_since) {
    count_calm_poll(state, config_, duration, median, now);
  }
}

// The time is read before the lock, so another thread may have stored a later instant meanwhile;
// elapsed then gives zero. An overload held too long is still returned, with its mark set in the
// copy.
std::optional<disk::DiskOverload> ClusterBusy::disk_overload() const {
  const Instant now = clock_->steady_now();
  std::lock_guard lock(state_->mutex);
  expire_locked(*state_, config_, now);
  if (!state_->overload) return std::nullopt;
  disk::DiskOverload copy = *state_->overload;
  // The age depends on the moment of asking, so it is filled in on the copy and not kept in the
  // state.
  copy.busy_for_s = whole_s(elapsed(now, copy.since));
  return copy;
}

// Only the disk half decides here; a raised cluster flag alone gives false. An overload past
// max_hold no longer postpones a round.
bool ClusterBusy::postpone_heavy_round(std::string_view job) const {
  const Instant now = clock_->steady_now();
  std::lock_guard lock(state_->mutex);
  expire_locked(*state_, config_, now);
  const auto& overload = state_->overload;
  if (!overload || overload->held_too_long) return false;
  obs::info("qel::cluster_busy", "heavy round postponed: data disk overloaded",
            {{"job", job},
             {"volume", overload->volume},
             {"busy_for_s", whole_s(elapsed(now, overload->since))},
             {"last_ms", overload->last_ms},
             {"recheck_s", std::uint64_t{300}}});
  return true;
}

// When both flags are up, the cluster one is reported. A flag marked as held too long is passed
// over, so a long cluster spell can still give way to a disk reason.
std::optional<HoldReason> ClusterBusy::hold_reason() const {
  const Instant now = clock_->steady_now();
  std::lock_guard lock(state_->mutex);
  const ClusterBusyState& state = *state_;
  expire_locked(*state_, config_, now);
  if (state.busy_since && !state.busy_held_too_long) {
    return HoldReason{.last_ms = state.busy_last_ms,
                      .median_ms = state.busy_median_ms,
                      .busy_for_s = whole_s(elapsed(now, *state.busy_since)),
                      .kind = state.busy_timed_out ? HoldKind::PollTimeout : HoldKind::SlowPoll};
  }
  if (state.overload && !state.overload->held_too_long) {
    return HoldReason{.last_ms = state.overload->last_ms,
                      .median_ms = 0,
                      .busy_for_s = whole_s(elapsed(now, state.overload->since)),
                      .kind = HoldKind::DataDisk};
  }
  return std::nullopt;
}

}  // namespace qel_exec_history::cluster_busy
