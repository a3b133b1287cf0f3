#include <fmt/format.h>

#include "qel_executor/collector/runner/runner.hpp"
#include "qel_metrics_store/error.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::runner {
namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel::collector";
constexpr std::string_view kLoginNoteKey = "rac.cluster_login_unneeded";

std::uint64_t elapsed_now(const TickContext& tick) { return tick.schedule.elapsed_ms(tick.pacer.clock().steady_now()); }

void rediscover(TickContext& tick) {
  auto& sources = tick.state.sources;
  if (sources.host) sources.host->rediscover();
  if (!sources.processes) return;
  const std::size_t before = sources.processes->count();
  const std::size_t found = sources.processes->discover();
  if (found == before) {
    log::debug(kTarget, "1c processes and volumes rediscovered", {{"found", found}});
  } else {
    log::info(kTarget, "1c process set changed", {{"before", before}, {"found", found}});
  }
}

void poll_cluster(TickContext& tick, SampleList& out) {
  auto& state = tick.state;
  std::optional<ClusterCounts> counts;
  if (state.sources.cluster) counts = state.sources.cluster->poll();
  save_cluster_login_note(state, tick.store, state.sources.cluster && state.sources.cluster->polls_without_login());
  if (!counts) return;
  out.emplace_back("cluster.sessions", static_cast<double>(counts->sessions));
  out.emplace_back("cluster.connections", static_cast<double>(counts->connections));
  out.emplace_back("cluster.licenses", static_cast<double>(counts->licenses));
  for (const auto& [name, label] : state.cluster_session_labels) {
    const auto it = counts->infobase_sessions.find(name);
    const double sessions = it == counts->infobase_sessions.end() ? 0.0 : static_cast<double>(it->second);
    out.emplace_back(fmt::format("cluster.{}.sessions", label), sessions);
  }
}

}  // namespace

void HostSource::daily_facts(qel_metrics_store::MetricsStore*, bool, rac::RacPoller*, std::uint64_t& due_ms,
                             const std::function<std::uint64_t()>& elapsed_ms, std::int64_t, std::uint64_t period_ms) {
  Periodic job{period_ms, due_ms};
  job.advance(elapsed_ms());
  due_ms = job.due_ms;
}

void save_cluster_login_note(SamplerState& state, RunnerStore& store, bool unneeded) {
  const LoginNote wanted = unneeded ? LoginNote::Present : LoginNote::Absent;
  if (state.cluster_login_note == wanted) return;
  auto saved = unneeded ? store.set_meta(kLoginNoteKey, "1") : store.delete_meta(kLoginNoteKey);
  if (!saved) {
    log::warn(kTarget, "cluster login note not saved",
              {{"unneeded", unneeded}, {"error", qel_metrics_store::to_string(saved.error())}});
    return;
  }
  log::info(kTarget, "cluster login note saved", {{"unneeded", unneeded}});
  state.cluster_login_note = wanted;
}

SampleList sample(TickContext& tick, std::uint64_t now_ms, std::int64_t now) {
  SampleList out;
  out.reserve(128);
  auto& sources = tick.state.sources;
  auto& schedule = tick.schedule;
  if (sources.host) sources.host->sample(out);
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
    if (sources.db) sources.db->tick(now_ms, out);
    schedule.db.advance(elapsed_now(tick));
  }
  if (schedule.daily.due(now_ms) && sources.host) {
    sources.host->daily_facts(tick.store.metrics_store(), tick.store.busy(),
                              sources.cluster ? sources.cluster->poller() : nullptr, schedule.daily.due_ms,
                              [&] { return elapsed_now(tick); }, now, schedule.daily.period_ms);
  }
  return out;
}

}  // namespace qel_executor::collector::runner
