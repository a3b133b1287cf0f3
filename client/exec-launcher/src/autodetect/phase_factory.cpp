/*
 * Builds the six autodetection phases over one shared set of handles, and wires up a factory whose
 * handles hold a local probe and the given secret store. The run's input plays no part in choosing
 * the phases.
 */
#include "qel_exec_launcher/autodetect/service.hpp"

namespace qel_exec_launcher::autodetect {

namespace {
constexpr std::chrono::seconds kProbeCallTimeout{20};
}

PhaseList DefaultPhaseFactory::phases(const std::shared_ptr<const RunInput>&) const {
  return {
      std::make_shared<phases::server::ClusterPhase>(handles, rac_lookup()),
      std::make_shared<phases::server::InfobasesPhase>(handles, rac_lookup(), timer, details),
      std::make_shared<phases::server::OsPhase>(handles),
      std::make_shared<phases::sources::DbmsPhase>(handles),
      std::make_shared<phases::sources::PathsPhase>(handles),
      std::make_shared<phases::sources::SourcesPhase>(handles, index_path),
  };
}

std::shared_ptr<DefaultPhaseFactory> keyring_handle(qel_keyring::SecretStoreHandle secrets) {
  auto factory = std::make_shared<DefaultPhaseFactory>();
  auto probe = std::make_shared<mcp::LocalMcpProbe>(kProbeCallTimeout);
  // The probe gets the same timer that T2 measures its budget with. This has to come before the
  // next line, which moves the probe into the handles.
  probe->timer = factory->timer;
  factory->handles = phases::PhaseHandles{"default", std::move(probe), std::move(secrets)};
  return factory;
}

}  // namespace qel_exec_launcher::autodetect
