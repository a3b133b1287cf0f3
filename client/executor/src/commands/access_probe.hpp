// What one access check runs: a refusal text when it cannot be made, else
// one call of one tool of one local server, with the typed secrets only in
// the probe's secrets, never in its arguments.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "commands/probes.hpp"
#include "qel_executor/commands/access_records.hpp"
#include "qel_keyring/secret_store.hpp"

namespace qel_executor::commands::access_check {

using qel_base::json::Value;
using Plan = std::expected<probes::ProbeRequest, std::string>;

Plan build_probe(const access_records::CheckRequest& request, const Value& extra, qel_keyring::SecretStore& store);

// The cluster's listing as the given login and password (each optional);
// neither: the saved administrator, or none.
Plan cluster_probe(const Value& extra, qel_keyring::SecretStore& store, const std::optional<std::string>& login,
                   const std::optional<std::string>& password);

// The entry whose `id` equals the id ignoring ASCII case, nothing trimmed.
const Value* find_infobase(const Value& extra, std::string_view id);

// "8.3" or "8.5" from the version text, else from the first path
// component that names one.
std::optional<std::string> platform_version_from_path(std::string_view version, std::string_view path);

}  // namespace qel_executor::commands::access_check
