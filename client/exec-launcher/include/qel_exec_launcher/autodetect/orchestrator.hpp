// Runs the phases of a job in waves: every phase whose prerequisite has
// ended Ok runs in the next wave, concurrently with the others of that wave,
// each under one time limit; phases whose prerequisite did not end Ok are
// skipped.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_launcher/autodetect/phase.hpp"
#include "qel_exec_proto/timer.hpp"

namespace qel_exec_launcher::autodetect {

struct Orchestrator {
  std::map<PhaseId, std::shared_ptr<const AutodetectPhase>> phases;
  std::chrono::nanoseconds time_limit{};
  std::shared_ptr<qel_exec_proto::Timer> timer;
};

// What every phase of one run shares.
struct RunContext {
  std::shared_ptr<const RunInput> input;
  CancelToken cancel;  // the job's
  std::shared_ptr<SecretLedger> secrets;
};

// A later phase with the same id replaces an earlier one.
Orchestrator new_phase_table(const PhaseList& phases, std::chrono::nanoseconds time_limit,
                             std::shared_ptr<qel_exec_proto::Timer> timer);

// The phases, ascending, that are in the table, have no outcome and whose
// prerequisite ended Ok.
std::vector<PhaseId> phase_list(const Orchestrator& orchestrator, const Outcomes& outcomes);

// Skips, ascending, every phase without an outcome whose prerequisite ended
// other than Ok (so dependants of a phase just skipped go too).
void skip_blocked(Outcomes& outcomes, PhaseSink& sink);
// Skips every phase without an outcome.
void skip_remaining(Outcomes& outcomes, PhaseSink& sink);

// One phase under the time limit; Skipped when the table has no such phase.
boost::asio::awaitable<PhaseOutcome> run_phase(const Orchestrator& orchestrator, PhaseId id, const RunContext& run,
                                               Outcomes earlier);

// The waves, until no phase is ready or the job is cancelled.
boost::asio::awaitable<Outcomes> run_waves(const Orchestrator& orchestrator, const RunContext& run, PhaseSink& sink);

}  // namespace qel_exec_launcher::autodetect
