// What every phase object holds, and the steps all phases take alike.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_launcher/autodetect/mcp/probe.hpp"
#include "qel_exec_launcher/autodetect/phase.hpp"
#include "qel_keyring/secret_store.hpp"

namespace qel_exec_launcher::autodetect::phases {

struct PhaseHandles {
  std::string label;  // the tenant label of the keychain entries
  std::shared_ptr<const mcp::McpProbe> probe;
  qel_keyring::SecretStoreHandle store;
};

// Stores a typed secret for the run (see store_secret) and notes it in the
// run's ledger, so that it goes again unless the phase's result hands it out.
std::optional<std::string> keep_secret(const PhaseHandles& handles, const PhaseContext& context,
                                       std::string_view mcp_id, std::string_view purpose, std::string_view secret);

PhaseOutcome outcome(PhaseId id, PhaseStatus status, Fields fields = {}, std::vector<std::string> aliases = {});
// Ok with the alias, when there is one.
PhaseOutcome ok_outcome(PhaseId id, Fields fields, const std::optional<std::string>& alias);

}  // namespace qel_exec_launcher::autodetect::phases
