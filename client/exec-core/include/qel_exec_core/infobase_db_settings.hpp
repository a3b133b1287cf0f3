// Changes of one infobase's database settings in the profile, and the SQL
// Server address forms that tell whether a DBMS runs on this machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qel_exec_core {

// What a change does to one setting of the entry.
struct KeepSetting {
  friend bool operator==(const KeepSetting&, const KeepSetting&) = default;
};
struct ClearSetting {
  friend bool operator==(const ClearSetting&, const ClearSetting&) = default;
};
template <class T>
using SettingChange = std::variant<KeepSetting, ClearSetting, T>;

// A validated change of one infobase's DB settings.
struct InfobaseDbChange {
  std::string db_name;                           // always written
  std::optional<std::string> dbms;               // written when given
  std::optional<std::string> db_server;          // written when given
  std::optional<std::string> db_user_alias;      // written when given, unless the pair is dropped
  std::optional<std::string> db_password_alias;  // written when given, unless the pair is dropped
  SettingChange<std::uint16_t> db_port;
  SettingChange<std::string> odbc_driver;
  SettingChange<std::string> db_auth_mode;
  bool drop_own_pair = false;  // removes the entry's own login and password alias
  std::optional<bool> db_trust_server_certificate;
  std::optional<bool> db_manual;  // false removes the key
};

// Writes the change into the entry object (which the caller found in the
// profile's `infobases`).
void apply_infobase_db_change(const InfobaseDbChange& change, nlohmann::json& entry);

// The keys the change writes or removes, in the order it touches them.
std::vector<std::string> infobase_db_change_keys(const InfobaseDbChange& change);

// The comparison form of an SQL Server address: lower case, without the
// "tcp:" or "np:" prefix and a " port=" tail; without the instance and the
// port too unless `keep_instance_and_port`.
std::string parse_sql_server_address(std::string_view address, bool keep_instance_and_port);

// Whether the address names this machine: ".", "(local)", a loopback or
// local IP address, "localhost", or one of the machine's names.
bool is_local_sql_server(std::string_view address, const std::vector<std::string>& computer_names,
                         const std::vector<std::string>& local_addresses);

}  // namespace qel_exec_core
