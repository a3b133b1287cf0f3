// The servers whose settings depend on the conversation's infobase (the two
// DBMS servers and the event-log server) started from that infobase's own
// settings, and the tables that tie the profile's secret aliases to the
// servers that use them.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qel_exec_launcher/local_mcp_launcher/launch_spec.hpp"

namespace qel_exec_launcher::local_mcp_launcher::launch_spec {

// Refuses, with a Russian reason, a server that would run with another
// infobase's data or another endpoint's password.
// The event-log server of the profile's only infobase reads the one log
// under the 1C server's registry when the infobase names none.
std::expected<LaunchSpec, LaunchError> build_session_spec(std::string_view mcp_id, const Json& settings,
                                                          SecretStore& store, std::string_view session_infobase);
// The same with the registry's one log given (none: not one log there).
std::expected<LaunchSpec, LaunchError> build_session_spec(std::string_view mcp_id, const Json& settings,
                                                          SecretStore& store, std::string_view session_infobase,
                                                          const std::optional<std::filesystem::path>& registry_log);

// The servers that must restart when the secret under this alias key changes.
std::span<const std::string_view> servers_for_alias_key(std::string_view alias_key);

// The alias key of a keychain purpose such as "db-password".
std::optional<std::string_view> alias_key_for_purpose(std::string_view purpose);

}  // namespace qel_exec_launcher::local_mcp_launcher::launch_spec
