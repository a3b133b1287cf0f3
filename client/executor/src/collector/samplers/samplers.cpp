/*
 * Runs one collection step: sample() asks the sources in turn and gathers their name and value
 * pairs in a single list. Slower jobs have their own due times in tick.schedule and are moved on
 * after their work, by a clock read at that moment. The database figures also feed
 * request_db_snapshot, which turns lasting blocking or a long lock wait into a snapshot request.
 * The blocking streak, the cached login note and the queue of query points live in SamplerState
 * and carry over from step to step.
 */
#include <fmt/format.h>

#include "qel_executor/collector/runner/runner.hpp"
#include "qel_metrics_store/error.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::runner {
namespace {

namespace log = qel_observability;
constexpr std::string_view kSamplersTarget = "qel::collector";
constexpr std::string_view kLoginNoteKey = "rac.cluster_login_unneeded";

// Reads the clock anew instead of reusing the step's now_ms, so a job is rescheduled from when its
// work ended, not from when the step began.
std::uint64_t elapsed_now(const TickContext& tick) { return tick.schedule.elapsed_ms(tick.pacer.clock().steady_now()); }

void rediscover(TickContext& tick) {
  auto& sources = tick.state.sources;
  if (sources.host) sources.host->rediscover();
  if (!sources.processes) return;
  // Taken before discover() so the two numbers can be compared. Only the count decides the log
  // level: three processes before and three after is logged as no change.
  const std::size_t before = sources.processes->count();
  const std::size_t found = sources.processes->discover();
  if (found == before) {
    log::debug(kSamplersTarget, "1c processes and volumes rediscovered", {{"found", found}});
  } else {
    log::info(kSamplersTarget, "1c process set changed", {{"before", before}, {"found", found}});
  }
}

void poll_cluster(TickContext& tick, SampleList& out) {
  auto& state = tick.state;
  std::optional<ClusterCounts> counts;
  if (state.sources.cluster) counts = state.sources.cluster->poll();
  // Done before the early return, so the note is brought up to date even when the poll gave no
  // counts. Without a cluster source the value is false and the note is removed.
  save_cluster_login_note(state, tick.store, state.sources.cluster && state.sources.cluster->polls_without_login());
  if (!counts) return;
  out.emplace_back("cluster.sessions", static_cast<double>(counts->sessions));
  out.emplace_back("cluster.connections", static_cast<double>(counts->connections));
  out.emplace_back("cluster.licenses", static_cast<double>(counts->licenses));
  for (const auto& [name, label] : state.cluster_session_labels) {
    const auto it = counts->infobase_sessions.find(name);
    // An infobase missing from the answer is reported as 0 sessions, so its series gets a point on
    // each successful poll.
    const double sessions = it == counts->infobase_sessions.end() ? 0.0 : static_cast<double>(it->second);
    out.emplace_back(fmt::format("cluster.{}.sessions", label), sessions);
  }
}

// The query points go through the collector store, one group per call; a
// refused group and those behind it wait for the next step.
void query_statistics(TickContext& tick, std::uint64_t now_ms, std::int64_t now, SampleList& out) {
  auto& schedule = tick.schedule;
  const bool sizes_due = schedule.hourly.due(now_ms);
  // The caller must have checked that sources.db is set. Sizes are gathered only when the hourly
  // job is due, though the call itself follows the query statistics period.
  auto stats = tick.state.sources.db->statistics(now, now_ms, sizes_due, out);
  auto& pending = tick.state.query_points;
  pending.add(std::move(stats.query_points));
  const auto write = [&tick](std::span<const qel_metrics_store::QueryStatPoint> points,
                             std::int64_t at) -> qel_metrics_store::StoreResult<std::uint64_t> {
    std::vector<qel_metrics_store::QueryStatPoint> portion(points.begin(), points.end());
    if (auto written = tick.store.write_query_stats(portion, at); !written) {
      return std::unexpected(std::move(written.error()));
    }
    // A written group is reported as taken in full; the error path above reports none of it.
    return points.size();
  };
  (void)pending.write(write, now);  // the queue logs what it keeps
  // If the sizes were due but not written, the hourly job stays due and the next statistics step
  // asks for them again.
  if (sizes_due && stats.sizes_written) schedule.hourly.advance(elapsed_now(tick));
}

}  // namespace

// Gathers no facts here and only moves the due time on, so the daily job does not come up again at
// every step.
void HostSource::daily_facts(qel_metrics_store::MetricsStore*, bool&, rac::RacPoller*, std::uint64_t& due_ms,
                             const std::function<std::uint64_t()>& elapsed_ms, std::int64_t, std::uint64_t period_ms) {
  Periodic job{period_ms, due_ms};
  job.advance(elapsed_ms());
  // The job above works on its own due time, so the new one has to be handed back through the
  // reference.
  due_ms = job.due_ms;
}

// Touches the store only when the wanted note differs from the cached one. The cache is updated
// after a successful write, so a failed one is tried again at the next cluster poll.
void save_cluster_login_note(SamplerState& state, RunnerStore& store, bool unneeded) {
  const LoginNote wanted = unneeded ? LoginNote::Present : LoginNote::Absent;
  if (state.cluster_login_note == wanted) return;
  auto saved = unneeded ? store.set_meta(kLoginNoteKey, "1") : store.delete_meta(kLoginNoteKey);
  if (!saved) {
    log::warn(kSamplersTarget, "cluster login note not saved",
              {{"unneeded", unneeded}, {"error", qel_metrics_store::to_string(saved.error())}});
    return;
  }
  log::info(kSamplersTarget, "cluster login note saved", {{"unneeded", unneeded}});
  state.cluster_login_note = wanted;
}

// Counts consecutive steps with blocked sessions. With blocked_ticks = 3, blocked figures of 2, 1,
// 4 give streaks 1, 2, 3, and the third step asks for a snapshot with 4. The streak is not cleared
// by sending, so requests go on each step until a figure of 0 resets it.
void request_db_snapshot(SamplerState& state, const DbTickFigures& figures) {
  if (figures.blocked > 0) {
    // Stops at the maximum, since wrapping to 0 would look like the blocking had ended.
    if (state.blocked_streak < UINT32_MAX) ++state.blocked_streak;
  } else {
    state.blocked_streak = 0;
  }
  std::optional<db_snapshot::DbSnapshotRequest> request;
  // Blocking takes precedence: a lock wait over its limit is considered only while the streak is
  // too short.
  if (state.blocked_streak >= state.blocked_ticks) {
    request = db_snapshot::Blocked{figures.blocked};
  } else if (figures.lock_wait_ms && *figures.lock_wait_ms >= state.lock_wait_ms) {
    request = db_snapshot::LockWait{*figures.lock_wait_ms};
  }
  if (!request || !state.snapshot_requests) return;
  if (!state.snapshot_requests->send(*request)) {
    log::debug(kSamplersTarget, "snapshot task is gone; event snapshots disabled");
    // Later steps then keep counting the streak but return before sending.
    state.snapshot_requests.reset();
    return;
  }
  log::info(kSamplersTarget, "db event: snapshot requested", {{"trigger", db_snapshot::debug_text(*request)}});
}

SampleList sample(TickContext& tick, std::uint64_t now_ms, std::int64_t now) {
  SampleList out;
  out.reserve(128);
  auto& sources = tick.state.sources;
  auto& schedule = tick.schedule;
  if (sources.host) sources.host->sample(out);
  techlog_disk_sample(tick, now, out);
  // Sampled before rediscovery, so processes found in this step first show up in the next one.
  if (sources.processes && sources.processes->count() > 0) sources.processes->sample(out);
  if (schedule.rediscovery.due(now_ms)) {
    rediscover(tick);
    schedule.rediscovery.advance(elapsed_now(tick));
  }
  if (schedule.rac.due(now_ms)) {
    poll_cluster(tick, out);
    schedule.rac.advance(elapsed_now(tick));
  }
  if (schedule.db.due(now_ms)) {
    if (sources.db) {
      if (const auto figures = sources.db->tick(now_ms, out)) request_db_snapshot(tick.state, *figures);
    }
    // Moved on even with no database source or no figures, so the job keeps its period in both
    // cases.
    schedule.db.advance(elapsed_now(tick));
  }
  if (schedule.query_stats.due(now_ms)) {
    if (sources.db) query_statistics(tick, now_ms, now, out);
    schedule.query_stats.advance(elapsed_now(tick));
  }
  // The source is part of the condition because daily_facts itself moves the due time; with no
  // host source the job simply stays due.
  if (schedule.daily.due(now_ms) && sources.host) {
    // A local copy that daily_facts may change through the reference; a true value is passed back
    // to the store below.
    bool busy = tick.store.busy();
    sources.host->daily_facts(tick.store.metrics_store(), busy, sources.cluster ? sources.cluster->poller() : nullptr,
                              schedule.daily.due_ms, [&] { return elapsed_now(tick); }, now, schedule.daily.period_ms);
    if (busy) tick.store.mark_busy();
  }
  return out;
}

}  // namespace qel_executor::collector::runner
