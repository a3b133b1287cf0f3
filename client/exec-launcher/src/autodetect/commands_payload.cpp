#include <fmt/format.h>

#include "qel_exec_core/helpers.hpp"
#include "qel_exec_launcher/autodetect/commands.hpp"
#include "qel_exec_launcher/autodetect/mcp/probe_config.hpp"

namespace qel_exec_launcher::autodetect::commands {

using Json = nlohmann::json;

namespace {

// The member's text; a member of another type counts as absent.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string text_or_empty(const Json& object, std::string_view key) { return text_member(object, key).value_or(""); }

std::optional<Credential> credential(const Json& payload, std::string_view key) {
  const Json none;
  const Json& object = payload.contains(key) ? payload.at(key) : none;
  auto login = text_member(object, "login");
  if (!login || login->empty()) return std::nullopt;
  return Credential{*std::move(login), text_or_empty(object, "password")};
}

}  // namespace

std::expected<RunInput, std::string> run_input_from_payload(const Json& payload) {
  RunInput input;
  for (auto [key, target] : {std::pair{"tenant_id", &input.tenant_id}, std::pair{"cluster_address", &input.cluster_address}}) {
    auto value = text_member(payload, key);
    if (!value || value->empty()) return std::unexpected(fmt::format("payload.{} (non-empty string) is required", key));
    *target = *std::move(value);
  }
  input.cluster_admin = credential(payload, "cluster_admin");
  input.infobase_admin = credential(payload, "infobase_admin");
  input.db = credential(payload, "db");
  if (payload.contains("os")) {
    const Json& os = payload.at("os");
    input.os = OsCredentials{text_or_empty(os, "ssh_private_key"), text_or_empty(os, "ssh_login"),
                             text_or_empty(os, "winrm_login"), text_or_empty(os, "winrm_password")};
  }
  if (auto dump_root = text_member(payload, "dump_root"); dump_root && !dump_root->empty()) input.dump_root = *dump_root;
  if (auto server_os = text_member(payload, "server_os"); server_os == "windows" || server_os == "linux") {
    input.server_os = *server_os;
  }
  return input;
}

Json typed_values(const RunInput& input) {
  const std::string host = qel_exec_core::split_host_port(input.cluster_address, mcp::kDefaultClusterPort).host;
  return Json{{"cluster_address", input.cluster_address},
              {"cluster_admin_user", login_of(input.cluster_admin)},
              {"infobase_admin_user", login_of(input.infobase_admin)},
              {"db_user_alias", login_of(input.db)},
              {"winrm_host", host},
              {"ssh_host", host},
              {"winrm_user", input.os.winrm_login},
              {"ssh_user", input.os.ssh_login},
              {"dump_root", input.dump_root ? Json(*input.dump_root) : Json()}};
}

}  // namespace qel_exec_launcher::autodetect::commands
