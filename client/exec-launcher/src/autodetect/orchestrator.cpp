#include "qel_exec_launcher/autodetect/orchestrator.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_exec_launcher/autodetect/deadline.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_launcher::autodetect {

namespace asio = boost::asio;
namespace log = qel_observability;
using qel_exec_proto::Timer;

namespace {

constexpr std::string_view kTarget = "qel_exec_launcher::autodetect::orchestrator";
// What a deadline past the clock's range becomes: 30 years of 365 days.
constexpr std::chrono::seconds kFarDeadline{946'080'000};

Timer::TimePoint deadline_after(const Timer& timer, std::chrono::nanoseconds limit) {
  const auto now = timer.now();
  const auto room = Timer::TimePoint::max() - now;
  if (limit > room) return now + std::chrono::duration_cast<Timer::TimePoint::duration>(kFarDeadline);
  return now + std::chrono::duration_cast<Timer::TimePoint::duration>(limit);
}

bool prerequisite_met(PhaseId id, const Outcomes& outcomes) {
  const auto needed = prerequisite(id);
  if (!needed) return true;
  const auto it = outcomes.find(*needed);
  return it != outcomes.end() && it->second.status.is_ok();
}

bool prerequisite_failed(PhaseId id, const Outcomes& outcomes) {
  const auto needed = prerequisite(id);
  if (!needed) return false;
  const auto it = outcomes.find(*needed);
  return it != outcomes.end() && !it->second.status.is_ok();
}

void skip(PhaseId id, Outcomes& outcomes, PhaseSink& sink) {
  PhaseOutcome skipped{id, PhaseStatus::skipped(), {}, {}};
  sink.set_status(id, skipped.status);
  sink.record(skipped);
  outcomes.insert_or_assign(id, std::move(skipped));
}

std::int64_t milliseconds(std::chrono::nanoseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  return seconds.count() * 1000 + (limit - seconds).count() / 1'000'000;
}

// The ready phases side by side; their outcomes in the order of `ready`.
asio::awaitable<std::vector<PhaseOutcome>> run_wave(const Orchestrator& orchestrator, const std::vector<PhaseId>& ready,
                                                    const RunContext& run, const Outcomes& earlier) {
  const auto executor = co_await asio::this_coro::executor;
  using Operation = decltype(asio::co_spawn(executor, std::declval<asio::awaitable<PhaseOutcome>>(), asio::deferred));
  std::vector<Operation> operations;
  operations.reserve(ready.size());
  for (const PhaseId id : ready) {
    operations.push_back(asio::co_spawn(executor, run_phase(orchestrator, id, run, earlier), asio::deferred));
  }
  auto [order, errors, outcomes] = co_await asio::experimental::make_parallel_group(std::move(operations))
                                       .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  for (const auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  co_return std::move(outcomes);
}

}  // namespace

Orchestrator new_phase_table(const PhaseList& phases, std::chrono::nanoseconds time_limit,
                             std::shared_ptr<Timer> timer) {
  Orchestrator orchestrator{{}, time_limit, std::move(timer)};
  for (const auto& phase : phases) orchestrator.phases.insert_or_assign(phase->id(), phase);
  return orchestrator;
}

std::vector<PhaseId> phase_list(const Orchestrator& orchestrator, const Outcomes& outcomes) {
  std::vector<PhaseId> ready;
  for (const PhaseId id : kPhaseIds) {
    if (!outcomes.contains(id) && orchestrator.phases.contains(id) && prerequisite_met(id, outcomes)) ready.push_back(id);
  }
  return ready;
}

void skip_blocked(Outcomes& outcomes, PhaseSink& sink) {
  for (const PhaseId id : kPhaseIds) {
    if (!outcomes.contains(id) && prerequisite_failed(id, outcomes)) skip(id, outcomes, sink);
  }
}

void skip_remaining(Outcomes& outcomes, PhaseSink& sink) {
  for (const PhaseId id : kPhaseIds) {
    if (!outcomes.contains(id)) skip(id, outcomes, sink);
  }
}

asio::awaitable<PhaseOutcome> run_phase(const Orchestrator& orchestrator, PhaseId id, const RunContext& run,
                                        Outcomes earlier) {
  const auto found = orchestrator.phases.find(id);
  if (found == orchestrator.phases.end()) co_return PhaseOutcome{id, PhaseStatus::skipped(), {}, {}};
  const CancelToken child = run.cancel.child();
  PhaseContext context{run.input, child, std::move(earlier), run.secrets};
  Timer& timer = *orchestrator.timer;
  const auto deadline = deadline_after(timer, orchestrator.time_limit);
  auto phase_run = found->second->run(std::move(context));
  std::optional<PhaseOutcome> finished = co_await detail::within(timer, deadline, std::move(phase_run));
  if (finished) {
    log::info(kTarget, "autodetect phase done", {{"phase", label(id)}, {"status", status_debug(finished->status)}});
    co_return *std::move(finished);
  }
  child.cancel();
  log::warn(kTarget, "autodetect phase timed out",
            {{"phase", label(id)}, {"timeout_ms", milliseconds(orchestrator.time_limit)}});
  co_return PhaseOutcome{id, PhaseStatus::timeout(), {}, {}};
}

asio::awaitable<Outcomes> run_waves(const Orchestrator& orchestrator, const RunContext& run, PhaseSink& sink) {
  Outcomes outcomes;
  for (;;) {
    if (run.cancel.is_cancelled()) {
      skip_remaining(outcomes, sink);
      break;
    }
    const auto ready = phase_list(orchestrator, outcomes);
    if (ready.empty()) break;
    for (const PhaseId id : ready) sink.set_status(id, PhaseStatus::running());
    const Outcomes snapshot = outcomes;
    std::vector<PhaseOutcome> results = co_await run_wave(orchestrator, ready, run, snapshot);
    for (std::size_t i = 0; i < ready.size(); ++i) {
      sink.set_status(ready[i], results[i].status);
      sink.record(results[i]);
      outcomes.insert_or_assign(ready[i], std::move(results[i]));
    }
    skip_blocked(outcomes, sink);
  }
  co_return outcomes;
}

}  // namespace qel_exec_launcher::autodetect
