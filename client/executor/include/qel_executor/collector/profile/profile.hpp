// What the collector polls, read from the environment profile's `extra`:
// the DBMS connection, the cluster's rac settings and the labels of the
// per-infobase series. Secrets come from the machine secret store and live
// only in the returned records.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "qel_exec_core/db/dbms_kind.hpp"
#include "qel_keyring/secret_store.hpp"

namespace qel_executor::collector::profile {

using qel_exec_core::db::DbmsKind;

struct DbPollConfig {
  std::string host;
  std::string database;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::chrono::nanoseconds statement_timeout{};
  std::uint16_t port = 0;
  DbmsKind kind = DbmsKind::Postgres;
  bool trust_server_certificate = false;
  friend bool operator==(const DbPollConfig&, const DbPollConfig&) = default;
};

// Why DB series are off; the last three carry the `db_user_alias` text.
struct DbDisabledReason {
  enum class Kind : std::uint8_t {
    ProfileUnread,
    NoKind,
    NoAddress,
    NoUser,
    BadPasswordAlias,
    PasswordMissing,
    SecretStoreUnreadable,
  };
  Kind kind = Kind::NoKind;
  std::string account;
  friend bool operator==(const DbDisabledReason&, const DbDisabledReason&) = default;
};

struct AdminLogin {
  std::string user;
  std::string password;
  friend bool operator==(const AdminLogin&, const AdminLogin&) = default;
};

struct ClusterPollConfig {
  std::filesystem::path rac_path;
  std::string host;
  std::uint16_t port = 1545;
  std::optional<AdminLogin> cluster_login;
  std::optional<AdminLogin> agent_login;
  friend bool operator==(const ClusterPollConfig&, const ClusterPollConfig&) = default;
};

// Database name → infobase label; names compare case-insensitively on MS SQL.
struct DbBaseLabels {
  std::unordered_map<std::string, std::string> labels;
  bool mssql = false;
};

// Infobase id → infobase label.
struct ClusterSessionLabels {
  std::unordered_map<std::string, std::string> labels;
};

// The profile keys and warning texts of one administrator login.
struct LoginKeys {
  std::string_view user_key;
  std::string_view alias_key;
  std::string_view bad_alias;
  std::string_view not_in_keychain;
  std::string_view store_failed;
};

extern const LoginKeys kClusterLoginKeys;
extern const LoginKeys kAgentLoginKeys;

// `profile` is none when reading it failed; null or a non-object is a
// profile without keys.
std::expected<DbPollConfig, DbDisabledReason> db_config(const std::optional<nlohmann::json>& profile,
                                                        qel_keyring::SecretStore& secrets,
                                                        std::chrono::nanoseconds statement_timeout);
std::optional<ClusterPollConfig> cluster_config(const nlohmann::json& profile, qel_keyring::SecretStore& secrets);
std::optional<AdminLogin> admin_login(const nlohmann::json& profile, qel_keyring::SecretStore& secrets,
                                      const LoginKeys& keys);
DbBaseLabels db_base_labels(const nlohmann::json& profile);
ClusterSessionLabels cluster_session_labels(const nlohmann::json& profile);

// "Показатели СУБД не собираются: …." for the user.
std::string db_series_reason(const DbDisabledReason& reason);

// "postgres" or "mssql", as log fields name the kind.
std::string_view family_name(DbmsKind kind);

}  // namespace qel_executor::collector::profile
