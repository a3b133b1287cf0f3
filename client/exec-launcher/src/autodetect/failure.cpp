#include "qel_exec_launcher/autodetect/failure.hpp"

#include <array>

namespace qel_exec_launcher::autodetect {

namespace {

struct Names {
  std::string_view wire;
  std::string_view debug;
};

constexpr std::array<Names, 11> kNames = {{
    {"dns_failure", "DnsFailure"},
    {"network_refused", "NetworkRefused"},
    {"auth_failure", "AuthFailure"},
    {"certificate_untrusted", "CertificateUntrusted"},
    {"insufficient_privileges", "InsufficientPrivileges"},
    {"host_key_mismatch", "HostKeyMismatch"},
    {"os_undetermined", "OsUndetermined"},
    {"credentials_missing", "CredentialsMissing"},
    {"setting_missing", "SettingMissing"},
    {"odbc_driver_missing", "OdbcDriverMissing"},
    {"other", "Other"},
}};

}  // namespace

std::string_view category_name(FailureCategory category) { return kNames.at(static_cast<std::size_t>(category)).wire; }

std::string_view category_debug_name(FailureCategory category) {
  return kNames.at(static_cast<std::size_t>(category)).debug;
}

}  // namespace qel_exec_launcher::autodetect
