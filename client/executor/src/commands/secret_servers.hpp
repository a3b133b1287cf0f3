// Which local servers read the secret of each keychain purpose at start,
// and the profile key that names that secret.
#pragma once

#include <array>
#include <string_view>

namespace qel_executor::commands {

struct SecretServers {
  std::string_view purpose;
  std::string_view alias_key;
  std::array<std::string_view, 2> servers;  // empty text: no second server
};

inline constexpr std::array<SecretServers, 7> kSecretServers = {{
    {"db-password", "db_password_alias", {"1c-db-pg", "1c-db-mssql"}},
    {"cluster-password", "cluster_password_alias", {"1c-rac", ""}},
    {"infobase-password", "infobase_password_alias", {"1c-rac", ""}},
    {"winrm-password", "winrm_password_alias", {"1d-er", ""}},
    {"onec-password", "onec_password_alias", {"1d-er", ""}},
    {"onec-service-password", "onec_service_password_alias", {"1d-er", ""}},
    {"ssh-key", "ssh_key_alias", {"1d-er", ""}},
}};

}  // namespace qel_executor::commands
