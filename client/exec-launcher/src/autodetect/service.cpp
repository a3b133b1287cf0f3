/*
 * Ties the registry, the credentials buffer and the phases together into a job that can be
 * started, run and cancelled. `start` builds the phase table and spawns `run_job`, which runs the
 * waves, appends their results to the draft, marks the job done, sweeps unused secrets and drops
 * the credentials. `cancel` does the same clearing from outside and also aborts the task. Both
 * paths may reach the sweep, which is harmless because a closed ledger ignores further calls.
 */
#include "qel_exec_launcher/autodetect/service.hpp"

#include "qel_exec_launcher/autodetect/draft.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_launcher::autodetect {

namespace log = qel_observability;

namespace {

constexpr std::string_view kServiceTarget = "qel_exec_launcher::autodetect";

// Ends the run's bookkeeping of secrets however the job's task ends.
struct SweepAtEnd {
  std::shared_ptr<SecretLedger> secrets;
  ~SweepAtEnd() { secrets->close_and_sweep(); }
};

bool has_results(const PhaseOutcome& outcome) { return !outcome.fields.empty() || !outcome.aliases.empty(); }

}  // namespace

AutodetectService new_job_registry(std::shared_ptr<qel_exec_core::db::SharedDbHandle> db,
                                   std::shared_ptr<const PhaseFactory> factory, std::chrono::nanoseconds phase_limit,
                                   std::shared_ptr<qel_exec_proto::Timer> timer,
                                   std::shared_ptr<const qel_platform::Clock> clock) {
  return AutodetectService{std::move(factory),
                           std::move(db),
                           std::make_shared<CredentialsBuffer>(),
                           std::make_shared<JobRegistry>(kJobRetention, timer),
                           phase_limit,
                           std::move(timer),
                           std::move(clock)};
}

AutodetectService new_service(std::shared_ptr<qel_exec_core::db::SharedDbHandle> db,
                              qel_keyring::SecretStoreHandle secrets) {
  auto factory = keyring_handle(std::move(secrets));
  // Must be read before the factory is moved into the call below. Sharing it puts retention and
  // phase limits on the same clock.
  auto timer = factory->timer;
  return new_job_registry(std::move(db), std::move(factory), kPhaseLimit, std::move(timer));
}

// `job` comes from `register_job`, so registration goes first. The phases get a copy of the input
// pointer before the original is moved into the coroutine.
JobTask start(const AutodetectService& service, const boost::asio::any_io_executor& executor, std::string job_id,
              std::shared_ptr<const RunInput> input, JobStart job) {
  Orchestrator orchestrator = new_phase_table(service.phase_factory->phases(input), service.phase_limit, service.timer);
  return JobTask::spawn(executor,
                        run_job(service, std::move(job_id), std::move(orchestrator), std::move(input), std::move(job)));
}

void store_credentials(const AutodetectService& service, const std::string& job_id,
                       std::shared_ptr<const RunInput> input) {
  service.credentials->store(job_id, std::move(input));
}

void take_credentials(const AutodetectService& service, const std::string& job_id) {
  service.credentials->take(job_id);
}

void clear_credentials(const AutodetectService& service) { service.credentials->clear(); }

bool cancel(const AutodetectService& service, const std::string& job_id) {
  auto cancelled = service.registry->cancel(job_id);
  // False means the job is unknown or has already expired; nothing else is touched then.
  if (!cancelled) return false;
  if (cancelled->task) cancelled->task->abort();
  // Closing the ledger also covers a probe that is still finishing: a secret it notes from now on
  // is deleted at once.
  cancelled->secrets->close_and_sweep();
  take_credentials(service, job_id);
  log::info(kServiceTarget, "autodetect cancelled; credentials cleared, draft kept", {{"job_id", job_id}});
  return true;
}

// Takes its arguments by value because the coroutine outlives the call that created it; references
// could dangle after the first suspension.
boost::asio::awaitable<void> run_job(AutodetectService service, std::string job_id, Orchestrator orchestrator,
                                     std::shared_ptr<const RunInput> input, JobStart job) {
  // Lives in the coroutine's frame, so the sweep also happens when an exception or an abort ends
  // the run before the explicit call below.
  const SweepAtEnd sweep{job.secrets};
  RegistrySink sink(job_id, service.registry);
  const RunContext run{std::move(input), job.cancel, job.secrets};
  const Outcomes outcomes = co_await run_waves(orchestrator, run, sink);
  for (const auto& entry : outcomes) {
    // An outcome with neither fields nor aliases, such as a plain failure, adds nothing to the
    // draft.
    if (!has_results(entry.second)) continue;
    auto appended = co_await draft::append_outcome(*service.db, *service.clock, entry.second, job.cancel);
    // One failed append is logged and the loop goes on, so the other phases' results still get
    // their chance.
    if (!appended) log::warn(kServiceTarget, "draft append failed", {{"error", qel_exec_core::db::to_string(appended.error())}});
  }
  service.registry->mark_done(job_id);
  job.secrets->close_and_sweep();
  take_credentials(service, job_id);
  log::info(kServiceTarget, "autodetect completed", {{"job_id", job_id}});
}

}  // namespace qel_exec_launcher::autodetect
