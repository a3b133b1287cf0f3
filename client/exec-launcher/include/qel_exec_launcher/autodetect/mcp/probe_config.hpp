// The qel_config blocks of the probes, built from what the user typed into
// the wizard and what earlier phases found; never from a committed profile.
// The builders cannot fail: missing values give defaults or are left out,
// and the server says what it lacks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_exec_launcher/autodetect/run_input.hpp"

namespace qel_exec_launcher::autodetect::mcp {

using Json = nlohmann::json;
// A later setting with the same key replaces an earlier one.
using Settings = std::vector<std::pair<std::string, Json>>;

inline constexpr std::uint16_t kDefaultClusterPort = 1545;
inline constexpr std::string_view kKnownHostsPath = "~/.config/qel/known_hosts/1d-er";

Json probe_config_base(std::string_view mcp_id, std::string_view version, const Settings& settings);

// For "1c-db-pg" or "1c-db-mssql", from the chosen infobase object.
Json db_probe_config(std::string_view mcp_id, const RunInput& input, const Json& infobase, bool trust);

Json rac_probe_config(const RunInput& input, const std::optional<std::string>& rac_path, const Settings& extra);

// The cluster configuration for requests made as an infobase administrator.
Json infobase_admin_config(const std::optional<std::string>& rac_path, const RunInput& input,
                           std::string_view infobase_admin_login);

// For "1d-er"; `server_os` is "linux" or "windows".
Json os_probe_config(const RunInput& input, std::string_view server_os);

}  // namespace qel_exec_launcher::autodetect::mcp
