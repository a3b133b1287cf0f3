// One verdict of the runner against the guard's episode state.
#include <algorithm>

#include "collector/disk_guard/stop_race.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::disk_guard {
namespace {

constexpr std::string_view kTarget = "qel::collector::disk_guard";
// Ten minutes between tries after a failed switch-off: a failure at 1000 bars the next try until
// 1600.
constexpr std::int64_t kRetryAfterS = 600;
constexpr std::string_view kStopping = "служба останавливается — урезания не дождались";
constexpr std::string_view kNotMeasured = "служба останавливается — замер не сделан";

// The later of the episode's start in memory and the stored mark's time, or whichever is known:
// 100 and 250 give 250. After a restart only the stored one may exist.
std::optional<std::int64_t> episode_anchor(const GuardState& state, const GuardMessage& message) {
  if (state.episode_start && message.mark_ts) return std::max(*state.episode_start, *message.mark_ts);
  return state.episode_start ? state.episode_start : message.mark_ts;
}

// The user switched the log back on after this episode began.
void forget_reopened(GuardState& state, GuardEnvironment& env, GuardMessage& message, std::int64_t now) {
  const auto start = episode_anchor(state, message);
  // Counts only a reopening after the anchor and not later than now: with an anchor of 100 and now
  // = 500, that is 101 to 500.
  if (!start || !message.reopened_at || *message.reopened_at > now || *message.reopened_at <= *start) return;
  qel_observability::info(kTarget, "disk guard: techlog turned back on by «Настроить» after this episode; forgotten");
  env.send(MarkRequest{std::nullopt});
  state.reset();
  // The removal has only been requested, and the message still says Stored; left so, on_red would
  // take the new alarm for one already handled.
  message.mark_state = MarkState::None;
}

// Follows the mark from Requested to Seen. None while still Requested is no loss, as the write may
// not have landed yet; only a mark once seen and now gone ends the episode.
void confirm_mark(GuardState& state, MarkState stored) {
  if (state.mark == EpisodeMark::Requested && stored == MarkState::Stored) {
    state.mark = EpisodeMark::Seen;
  } else if (state.mark == EpisodeMark::Seen && stored == MarkState::None) {
    state.reset();  // the stored mark is gone
  }
}

// Handles a new alarm: shrinks the own store, undoes the techlog, measures, then reports. The
// episode is opened only when the undo did not fail, so a failure leaves the way free for another
// try.
boost::asio::awaitable<void> act(GuardState& state, GuardEnvironment& env, StopSignal& stop, const RedVerdict& red,
                                 std::int64_t now) {
  const OwnStoreResult own = co_await techlog_off_anyway(state, env, stop, red.key);
  const UndoOutcome outcome = co_await env.undo_techlog(forecast_text(red));
  const bool failed = std::holds_alternative<undo::Failed>(outcome);
  if (failed) {
    state.retry_not_before = now + kRetryAfterS;
    // Repeated failures only move the retry time; the moment for them is sent once.
    if (state.failure_noted) co_return;
    state.failure_noted = true;
  }
  auto usage = co_await unless_stopped(stop, env.snapshot(red.key, red.path, own.same_volume == true));
  // A stop cuts the measuring short, yet the moment is still sent, with a text saying why it has
  // no figures.
  if (!usage) usage = UsageSnapshot{{}, std::nullopt, std::string(kNotMeasured)};
  env.send(MomentRequest{build_moment(now, state.is_service, red, own, outcome, *usage)});
  if (failed) co_return;
  state.mark = EpisodeMark::Requested;
  state.key = red.key;
  state.episode_start = now;
  env.send(MarkRequest{mark_text(now, outcome, red)});
}

// Decides whether a held alarm is new. The same key in an open episode at most repeats an
// unfinished shrink; another key closes the old episode first.
boost::asio::awaitable<void> on_red(GuardState& state, GuardEnvironment& env, StopSignal& stop, const RedVerdict& red,
                                    MarkState stored, std::int64_t now) {
  if (state.mark != EpisodeMark::None && state.key == red.key) {
    if (state.shrink_again) co_await techlog_off_anyway(state, env, stop, red.key);
    co_return;
  }
  if (state.mark != EpisodeMark::None) state.reset();
  if (stored == MarkState::Stored) {
    // Handled before, by this guard or by one before a restart.
    state.mark = EpisodeMark::Requested;
    state.key = red.key;
    state.episode_start = now;
    co_return;
  }
  if (state.retry_not_before && now < *state.retry_not_before) co_return;
  co_await act(state, env, stop, red, now);
}

}  // namespace

// The hours to empty are passed on only when the alarm rests on a forecast.
RedVerdict red_of(const qel_exec_history::collector::thresholds_watch::verdict::AlarmHeld& held) {
  return RedVerdict{held.forecast ? std::optional<double>(held.hours_to_empty) : std::nullopt, held.key, held.path,
                    held.free_mb, held.alarm};
}

void GuardState::reset() {
  mark = EpisodeMark::None;
  key.reset();
  episode_start.reset();
  shrink_again = false;
  failure_noted = false;
  retry_not_before.reset();
}

// Shrinks the collector's own store if it lies on the alarmed volume; the switch-off itself is
// done by act. Failures and a stop are put into the result's error, so the caller can go on
// regardless.
boost::asio::awaitable<OwnStoreResult> techlog_off_anyway(GuardState& state, GuardEnvironment& env, StopSignal& stop,
                                                          std::string key) {
  OwnStoreResult result;
  result.same_volume = co_await env.store_volume_check(std::move(key));
  if (result.same_volume == true) {
    auto answer = co_await unless_stopped(stop, env.shrink_own_store());
    // Two layers: an empty answer means the stop came first, an answer holding an error means the
    // shrink failed.
    if (!answer) {
      result.error = std::string(kStopping);
    } else if (*answer) {
      result.shrink = **answer;
    } else {
      result.error = answer->error();
    }
  }
  // Set anew by each call, so an error or another volume clears it and the shrink is not repeated.
  state.shrink_again = result.shrink && !result.shrink->checkpoint_complete;
  if (result.error) {
    qel_observability::warn(kTarget, "disk guard: own store not shrunk; switching the techlog off anyway",
                            {{"error", *result.error}});
  }
  co_return result;
}

// Reconciles the state with the message before judging the verdict. The reopening check goes first
// because it may change the mark state that the following steps read. A pending verdict leaves the
// episode as it is.
boost::asio::awaitable<void> handle_message(GuardState& state, GuardEnvironment& env, StopSignal& stop,
                                            GuardMessage message, std::int64_t now) {
  forget_reopened(state, env, message, now);
  confirm_mark(state, message.mark_state);
  namespace verdict = qel_exec_history::collector::thresholds_watch::verdict;
  if (std::holds_alternative<verdict::Pending>(message.verdict)) co_return;
  if (std::holds_alternative<verdict::Normal>(message.verdict)) {
    // The removal is sent only if there is a mark to remove or an open episode, so ordinary normal
    // verdicts stay silent. The reset below runs in either case and also lifts a retry pause.
    if (message.mark_state == MarkState::Stored || state.mark != EpisodeMark::None) {
      qel_observability::info(kTarget, "disk guard: techlog volume back to normal; episode closed");
      env.send(MarkRequest{std::nullopt});
    }
    state.reset();
    co_return;
  }
  co_await on_red(state, env, stop, red_of(std::get<verdict::AlarmHeld>(message.verdict)), message.mark_state, now);
}

}  // namespace qel_executor::collector::disk_guard
