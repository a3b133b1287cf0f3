// The service behind the onboarding wizard: it starts detection jobs, keeps
// every job of the process and the typed credentials of the running one in
// memory, and gives the views of a job. One service per process, shared by
// the five command handlers.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_launcher/autodetect/orchestrator.hpp"
#include "qel_exec_launcher/autodetect/phases/server.hpp"
#include "qel_exec_launcher/autodetect/phases/sources.hpp"
#include "qel_exec_launcher/autodetect/rac_location.hpp"
#include "qel_exec_launcher/autodetect/registry.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launch_spec.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_launcher::autodetect {

class PhaseFactory {
 public:
  virtual ~PhaseFactory() = default;
  // The six phase objects of a run, T1 … T6.
  virtual PhaseList phases(const std::shared_ptr<const RunInput>& input) const = 0;
};

struct DefaultPhaseFactory final : PhaseFactory {
  PhaseList phases(const std::shared_ptr<const RunInput>& input) const override;

  phases::PhaseHandles handles;
  std::shared_ptr<qel_exec_proto::Timer> timer = std::make_shared<qel_exec_proto::SteadyTimer>();
  // Asked once for T1 and once for T2 whenever a run's phases are built.
  std::function<std::optional<std::string>()> rac_lookup = [] { return find_rac(); };
  phases::sources::IndexPathLookup index_path = local_mcp_launcher::launch_spec::default_index_db_path;
  phases::server::DetailLimits details;
};

// Label "default", the program's secret store and a probe whose requests
// wait at most 20 seconds. The program's own handle, not one of its own: a
// store read through two handles would tell of its failures twice.
std::shared_ptr<DefaultPhaseFactory> keyring_handle(qel_keyring::SecretStoreHandle secrets);

struct AutodetectService {
  std::shared_ptr<const PhaseFactory> phase_factory;
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  std::shared_ptr<CredentialsBuffer> credentials;
  std::shared_ptr<JobRegistry> registry;
  std::chrono::nanoseconds phase_limit{};
  // What the jobs and the registry wait and measure with.
  std::shared_ptr<qel_exec_proto::Timer> timer;
  // The time stamps of the profile row.
  std::shared_ptr<const qel_platform::Clock> clock;
};

inline constexpr std::chrono::seconds kJobRetention{3600};
inline constexpr std::chrono::seconds kPhaseLimit{30};

AutodetectService new_job_registry(std::shared_ptr<qel_exec_core::db::SharedDbHandle> db,
                                   std::shared_ptr<const PhaseFactory> factory, std::chrono::nanoseconds phase_limit,
                                   std::shared_ptr<qel_exec_proto::Timer> timer = std::make_shared<qel_exec_proto::SteadyTimer>(),
                                   std::shared_ptr<const qel_platform::Clock> clock = qel_platform::system_clock());

// The service the desktop start-up builds once.
AutodetectService new_service(std::shared_ptr<qel_exec_core::db::SharedDbHandle> db,
                              qel_keyring::SecretStoreHandle secrets);

// Builds the run's phases and spawns its job on a strand of `executor`.
JobTask start(const AutodetectService& service, const boost::asio::any_io_executor& executor, std::string job_id,
              std::shared_ptr<const RunInput> input, JobStart job);

void store_credentials(const AutodetectService& service, const std::string& job_id,
                       std::shared_ptr<const RunInput> input);
void take_credentials(const AutodetectService& service, const std::string& job_id);
void clear_credentials(const AutodetectService& service);

// Stops the job and forgets its credentials and the secrets it did not hand
// out; the draft stays. False for an unknown job.
bool cancel(const AutodetectService& service, const std::string& job_id);

// The job's body: the waves, the draft appends, the end of the job.
boost::asio::awaitable<void> run_job(AutodetectService service, std::string job_id, Orchestrator orchestrator,
                                     std::shared_ptr<const RunInput> input, JobStart job);

}  // namespace qel_exec_launcher::autodetect
