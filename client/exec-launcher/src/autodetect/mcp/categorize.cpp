#include "qel_exec_launcher/autodetect/mcp/categorize.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "qel_base/unicode.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_launcher::autodetect::mcp {

namespace log = qel_observability;
using qel_exec_core::mcp_host::McpError;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kTarget = "qel::autodetect";

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kSettingLabels = {{
    {"qel_config.host", "адрес сервера СУБД"},
    {"qel_config.user", "учётная запись СУБД"},
    {"qel_config.database", "имя базы данных в СУБД"},
    {"qel_config.dump_root", "каталог выгрузки конфигурации"},
    {"qel_config.infobase_admin_user", "администратор информационной базы"},
    {"qel_config.rac_path", "путь к программе rac"},
    {"qel_config.cluster_host", "адрес кластера 1С"},
    {"qel_config.winrm_user", "имя пользователя WinRM"},
    {"qel_config.winrm_host", "адрес сервера для входа по WinRM"},
    {"qel_config.ssh_known_hosts_path", "файл известных узлов SSH"},
    {"qel_config.ssh_user", "имя пользователя SSH"},
    {"qel_config.ssh_host", "адрес сервера для входа по SSH"},
}};

constexpr std::array<std::pair<std::string_view, FailureCategory>, 11> kCodeCategories = {{
    {"QEL_E_TIMEOUT", FailureCategory::NetworkRefused},
    {"QEL_E_NETWORK_REFUSED", FailureCategory::NetworkRefused},
    {"QEL_E_DNS_FAILURE", FailureCategory::DnsFailure},
    {"QEL_E_AUTH_FAILED", FailureCategory::AuthFailure},
    {"QEL_E_INFOBASE_AUTH_FAILED", FailureCategory::AuthFailure},
    {"QEL_E_CERT_UNTRUSTED", FailureCategory::CertificateUntrusted},
    {"QEL_E_PERMISSION_DENIED", FailureCategory::InsufficientPrivileges},
    {"QEL_E_HOST_KEY_MISMATCH", FailureCategory::HostKeyMismatch},
    {"QEL_E_OS_UNDETERMINED", FailureCategory::OsUndetermined},
    {"QEL_E_ODBC_DRIVER_MISSING", FailureCategory::OdbcDriverMissing},
    {"QEL_E_INFRA_UNREACHABLE", FailureCategory::NetworkRefused},
}};

// Name resolution failures as the servers' messages word them.
bool mentions_dns(std::string_view detail) {
  const std::string lower = qel_base::unicode::to_lower(detail);
  constexpr std::array<std::string_view, 5> words = {"dns", "resolve", "не разрешил", "name or service", "getaddrinfo"};
  for (const auto word : words) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

ProbeError by_code(const std::string& code, const std::string& detail, const std::optional<MissingSetting>& missing) {
  ProbeError out{fmt::format("{}: {}", code, detail), std::nullopt, false, FailureCategory::Other};
  if (code == "QEL_E_NOT_CONFIGURED") {
    if (!missing) {
      out.category = FailureCategory::SettingMissing;
    } else if (missing->credential) {
      out.category = FailureCategory::CredentialsMissing;
    } else {
      out.category = FailureCategory::SettingMissing;
      out.setting = setting_label(missing->key);
    }
    return out;
  }
  if (code == "QEL_E_INFRA_UNREACHABLE" && mentions_dns(detail)) {
    out.category = FailureCategory::DnsFailure;
    return out;
  }
  for (const auto& [known, category] : kCodeCategories) {
    if (known == code) out.category = category;
  }
  return out;
}

ProbeError from_json_rpc(const McpError::JsonRpcError& error) {
  const auto body = qel_exec_core::mcp_host::parse_error_body(error.message, error.data);
  std::string detail = error.message;
  if (body && !body->human_message.empty() && body->human_message != error.message) {
    detail = fmt::format("{}; {}", error.message, body->human_message);
  }
  if (!body || !body->qel_code) return ProbeError{std::move(detail), std::nullopt, false, FailureCategory::Other};
  return by_code(*body->qel_code, detail, missing_setting(body->technical_details));
}

ProbeError from_host_error(const McpError& error) {
  switch (error.kind()) {
    case McpError::Kind::JsonRpc:
      return from_json_rpc(*error.json_rpc_error());
    case McpError::Kind::Timeout:
      return ProbeError{"mcp call timed out", std::nullopt, true, FailureCategory::NetworkRefused};
    case McpError::Kind::Terminated:
    case McpError::Kind::Exited:
      return ProbeError{"mcp process exited", std::nullopt, true, FailureCategory::Other};
    default:
      return ProbeError{qel_exec_core::mcp_host::to_string(error), std::nullopt, true, FailureCategory::Other};
  }
}

}  // namespace

std::optional<MissingSetting> missing_setting(const std::optional<Json>& technical_details) {
  if (!technical_details || !technical_details->is_object()) return std::nullopt;
  const auto field = technical_details->find("missing_field");
  if (field == technical_details->end() || !field->is_string() || field->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  const auto kind = technical_details->find("missing_field_kind");
  const bool credential = kind != technical_details->end() && *kind == "credentials";
  return MissingSetting{field->get<std::string>(), credential};
}

std::string setting_label(std::string_view key) {
  for (const auto& [known, label] : kSettingLabels) {
    if (known == key) return std::string(label);
  }
  return std::string(key);
}

ProbeError categorize_probe_error(std::string_view mcp_id, std::string_view operation, const McpError& error) {
  ProbeError out = from_host_error(error);
  log::warn(kTarget, "MCP probe error categorized",
            {{"mcp_id", mcp_id},
             {"tool", operation},
             {"category", category_debug_name(out.category)},
             {"unreachable", out.unreachable},
             {"detail", out.detail}});
  return out;
}

}  // namespace qel_exec_launcher::autodetect::mcp
