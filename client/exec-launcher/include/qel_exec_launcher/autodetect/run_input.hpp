// What the user typed into the onboarding wizard for one run. Shared by the
// job and the credentials buffer and never changed once built; the last
// holder to let go overwrites every login and secret with zeros.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qel_exec_launcher::autodetect {

struct Credential {
  std::string login;
  std::string password;  // may be empty
};

struct OsCredentials {
  std::string ssh_private_key;
  std::string ssh_login;
  std::string winrm_login;
  std::string winrm_password;
};

// An administrator of one infobase, found by the infobase's id.
struct InfobaseCredential {
  std::string infobase_key;
  std::string login;
  std::string password;
};

struct RunInput {
  std::string tenant_id;
  std::string cluster_address;  // "host" or "host:port"
  std::optional<Credential> cluster_admin;
  std::optional<Credential> infobase_admin;
  OsCredentials os;
  std::optional<Credential> db;
  std::optional<std::string> dump_root;
  std::optional<std::string> server_os;  // "windows" or "linux"
  std::vector<InfobaseCredential> infobase_admins;

  RunInput() = default;
  RunInput(const RunInput&) = default;
  RunInput(RunInput&&) = default;
  RunInput& operator=(const RunInput&) = default;
  RunInput& operator=(RunInput&&) = default;
  ~RunInput();
};

// The typed texts of a credential, empty when it was not given.
const std::string& login_of(const std::optional<Credential>& credential);
const std::string& password_of(const std::optional<Credential>& credential);

}  // namespace qel_exec_launcher::autodetect
