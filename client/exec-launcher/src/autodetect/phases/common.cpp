/*
 * Holds the steps the phases share: keeping a typed secret before a probe, and building the
 * outcome after it.
 */
#include "qel_exec_launcher/autodetect/phases/common.hpp"

namespace qel_exec_launcher::autodetect::phases {

// Gives an alias only when the secret was both stored and noted in the run's secrets. An empty
// result is no error to the callers, which go on with their probe.
std::optional<std::string> keep_secret(const PhaseHandles& handles, const PhaseContext& context,
                                       std::string_view mcp_id, std::string_view purpose, std::string_view secret) {
  auto alias = store_secret(handles.label, *handles.store, mcp_id, purpose, secret);
  if (!alias) return std::nullopt;
  if (!context.secrets->note(handles.store, *alias)) return std::nullopt;
  return alias;
}

PhaseOutcome outcome(PhaseId id, PhaseStatus status, Fields fields, std::vector<std::string> aliases) {
  return PhaseOutcome{id, std::move(status), std::move(fields), std::move(aliases)};
}

// Without an alias the outcome is still ok, with an empty alias list.
PhaseOutcome ok_outcome(PhaseId id, Fields fields, const std::optional<std::string>& alias) {
  std::vector<std::string> aliases;
  if (alias) aliases.push_back(*alias);
  return outcome(id, PhaseStatus::ok(), std::move(fields), std::move(aliases));
}

}  // namespace qel_exec_launcher::autodetect::phases
