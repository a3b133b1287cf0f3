// Why a probe of a local MCP server failed, in the categories the wizard
// shows the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel_exec_launcher::autodetect {

enum class FailureCategory : std::uint8_t {
  DnsFailure,
  NetworkRefused,
  AuthFailure,
  CertificateUntrusted,
  InsufficientPrivileges,
  HostKeyMismatch,
  OsUndetermined,
  CredentialsMissing,
  SettingMissing,
  OdbcDriverMissing,
  Other,
};

// "dns_failure", …: the name in statuses and on the wire.
std::string_view category_name(FailureCategory category);
// "DnsFailure", …: the name in logs.
std::string_view category_debug_name(FailureCategory category);

struct ProbeError {
  std::string detail;
  // The Russian label of the setting the server reported missing.
  std::optional<std::string> setting;
  // The failure happened below the server's own logic.
  bool unreachable = false;
  FailureCategory category = FailureCategory::Other;
  friend bool operator==(const ProbeError&, const ProbeError&) = default;
};

}  // namespace qel_exec_launcher::autodetect
