/*
 * Turns the outcomes of a round into one status and stores it with its side data as meta values in
 * the metrics store. A status set earlier in the round is kept; otherwise it is decided from
 * runner.outcomes and runner.deferrals. Deferrals are judged at one moment, the round start plus
 * its elapsed time, so the status and the stored list agree.
 */
#include "../common.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::eventlog_history::runner::catch_up {

namespace log = qel_observability;

// A retry time counts only if it lies after t and at most one day plus one interval ahead;
// anything farther is ignored, so an absurd stored time cannot hold an infobase back. With t =
// 1000 and an interval of 3600 s, 1001 to 91000 defer, 1000 and 91001 do not. The additions
// saturate instead of overflowing.
Deferral catch_up_deferred_until(const EventlogRunner& runner, const std::string& label, std::int64_t t) {
  const auto it = runner.deferrals.find(label);
  if (it == runner.deferrals.end()) return {};
  const std::int64_t r = it->second;
  const std::int64_t farthest = add_sat(add_sat(t, 86'400), seconds_of(runner.config.interval));
  return {t < r && r <= farthest, r};
}

Json deferred_entries(const EventlogRunner& runner, const std::vector<EventlogInfobase>& infobases, std::int64_t t) {
  Json out = Json::array();
  for (const EventlogInfobase& infobase : infobases) {
    const Deferral d = catch_up_deferred_until(runner, infobase.label, t);
    if (d.deferred) out.push_back(Json{{"name", infobase.name}, {"retry_at", d.retry_at}});
  }
  return out;
}

namespace {

// Failure outranks deferral, and deferral outranks Ok. If one infobase failed but is deferred and
// another answered, the result is CatchUpDeferred; a third with no answer at all makes it
// Unavailable.
std::optional<RoundStatus> decide(const EventlogRunner& runner, const std::vector<EventlogInfobase>& infobases,
                                  std::int64_t t) {
  const bool some_deferred = std::ranges::any_of(
      infobases, [&](const EventlogInfobase& b) { return catch_up_deferred_until(runner, b.label, t).deferred; });
  const RoundStatus deferred{RoundStatus::Kind::CatchUpDeferred, {}};
  // With no call recorded there is nothing to call Ok or failed, so only a deferral gives a
  // status.
  if (runner.outcomes.empty()) return some_deferred ? std::optional(deferred) : std::nullopt;
  const bool failed = std::ranges::any_of(runner.outcomes, [&](const auto& entry) {
    const Outcomes& o = entry.second;
    // A failed catch-up that already has a retry time is reported as deferred, not as a failure.
    if (o.catch_up_answered == CatchUpAnswered::SomeFailed) return !catch_up_deferred_until(runner, entry.first, t).deferred;
    return o.catch_up_answered == CatchUpAnswered::NoCall && !o.answered;
  });
  if (failed) return RoundStatus{RoundStatus::Kind::Unavailable, {}};
  return some_deferred ? deferred : RoundStatus{RoundStatus::Kind::Ok, {}};
}

}  // namespace

void write_status(EventlogRunner& runner, std::int64_t now, const std::vector<EventlogInfobase>& infobases,
                  std::int64_t elapsed) {
  const std::int64_t t = add_sat(now, elapsed);
  if (!runner.status) {
    runner.status = decide(runner, infobases, t);
    // Leaves the stored status and checked_at as the last deciding round wrote them.
    if (!runner.status) return;
  }
  const RoundStatus status = *runner.status;
  MetricsStore& store = runner.store;
  // The status goes first, and a failure here returns, so checked_at does not move on beside an
  // old status. Later failures are only logged.
  if (auto set = store.meta_set("eventlog.history.status", status_text(status)); !set) {
    log::warn(kTarget, "eventlog history: status not written", {{"error", qel_metrics_store::to_string(set.error())}});
    return;
  }
  constexpr std::string_view kReasons = "eventlog.history.unusable_reasons";
  // Any other status deletes the key, so reasons from an earlier round do not linger.
  auto reasons = status.kind == RoundStatus::Kind::UnusableBases
                     ? store.meta_set(kReasons, skip_reasons_text(status.reasons))
                     : store.meta_delete(kReasons);
  if (!reasons) {
    log::warn(kTarget, "eventlog history: unusable reasons not written",
              {{"error", qel_metrics_store::to_string(reasons.error())}});
  }
  constexpr std::string_view kDeferred = "eventlog.history.catch_up_deferred";
  const Json entries = status.kind == RoundStatus::Kind::CatchUpDeferred ? deferred_entries(runner, infobases, t)
                                                                          : Json::array();
  auto deferrals = entries.empty() ? store.meta_delete(kDeferred) : store.meta_set(kDeferred, entries.dump());
  if (!deferrals) {
    log::warn(kTarget, "eventlog history: catch-up deferral list not written",
              {{"error", qel_metrics_store::to_string(deferrals.error())}});
  }
  write::write_meta(runner, "eventlog.history.checked_at", now);
  // Only a full Ok moves this mark; a deferred round updates checked_at alone.
  if (status.kind == RoundStatus::Kind::Ok) write::write_meta(runner, "eventlog.history.last_success_at", now);
}

}  // namespace qel_exec_history::eventlog_history::runner::catch_up
