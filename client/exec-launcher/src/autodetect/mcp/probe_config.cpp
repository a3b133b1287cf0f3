#include "qel_exec_launcher/autodetect/mcp/probe_config.hpp"

#include "qel_exec_core/helpers.hpp"

namespace qel_exec_launcher::autodetect::mcp {

namespace {

// The infobase's member when it is a text, else the default.
Json text_or(const Json& infobase, std::string_view key, std::string_view fallback) {
  if (infobase.is_object()) {
    const auto it = infobase.find(key);
    if (it != infobase.end() && it->is_string()) return *it;
  }
  return fallback;
}

}  // namespace

Json probe_config_base(std::string_view mcp_id, std::string_view version, const Settings& settings) {
  Json config{{"mcp_id", mcp_id}, {"version", version}};
  for (const auto& [key, value] : settings) config[key] = value;
  return config;
}

Json db_probe_config(std::string_view mcp_id, const RunInput& input, const Json& infobase, bool trust) {
  Settings settings{{"host", text_or(infobase, "db_server", "localhost")},
                    {"database", text_or(infobase, "db_name", "v8db")},
                    {"user", login_of(input.db)}};
  if (trust) settings.emplace_back("trust_server_certificate", true);
  return probe_config_base(mcp_id, "0.1.0", settings);
}

Json rac_probe_config(const RunInput& input, const std::optional<std::string>& rac_path, const Settings& extra) {
  const auto address = qel_exec_core::split_host_port(input.cluster_address, kDefaultClusterPort);
  Settings settings{{"cluster_host", address.host}, {"cluster_port", address.port}};
  if (rac_path) settings.emplace_back("rac_path", *rac_path);
  if (const auto& login = login_of(input.cluster_admin); !login.empty()) settings.emplace_back("cluster_admin_user", login);
  settings.insert(settings.end(), extra.begin(), extra.end());
  return probe_config_base("1c-rac", "0.1.0", settings);
}

Json infobase_admin_config(const std::optional<std::string>& rac_path, const RunInput& input,
                           std::string_view infobase_admin_login) {
  Settings extra;
  if (!infobase_admin_login.empty()) extra.emplace_back("infobase_admin_user", infobase_admin_login);
  return rac_probe_config(input, rac_path, extra);
}

Json os_probe_config(const RunInput& input, std::string_view server_os) {
  const std::string host = qel_exec_core::split_host_port(input.cluster_address, kDefaultClusterPort).host;
  Settings settings{{"server_os", server_os}, {"ssh_host", host}, {"winrm_host", host}};
  if (!input.os.ssh_login.empty()) {
    settings.emplace_back("ssh_user", input.os.ssh_login);
    settings.emplace_back("ssh_known_hosts_path", kKnownHostsPath);
  }
  if (!input.os.winrm_login.empty()) settings.emplace_back("winrm_user", input.os.winrm_login);
  return probe_config_base("1d-er", "0.2.0", settings);
}

}  // namespace qel_exec_launcher::autodetect::mcp
