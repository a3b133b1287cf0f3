// The infobase's own 1C administrator for the infobase-information call of
// the cluster server: read from the secret store into the call's meta, so
// that the call never runs under another account.
#pragma once

#include <expected>
#include <optional>

#include <nlohmann/json.hpp>

#include "qel_exec_launcher/local_mcp_launcher/launch_error.hpp"
#include "qel_keyring/secret_store.hpp"

namespace qel_exec_launcher::local_mcp_launcher::infobase_admin {

using Json = nlohmann::json;
using launch_spec::LaunchError;

// The meta to send: the caller's object meta without any
// `qel_infobase_admin` it carried, plus the infobase's own administrator
// when it has one; none when nothing is left.
// With a bound infobase, only that infobase's administrator is loaded.
std::expected<std::optional<Json>, LaunchError> infobase_admin_for_call(
    qel_keyring::SecretStore& store, const Json& arguments, const Json& settings, std::optional<Json> meta,
    const std::optional<std::string>& bound_infobase = std::nullopt);

// The administrator's password the meta carries, if any.
std::optional<std::string> admin_password(const std::optional<Json>& meta);

}  // namespace qel_exec_launcher::local_mcp_launcher::infobase_admin
