/*
 * Applies a change of database settings to the JSON entry of an infobase and lists the keys such a
 * change touches. apply_infobase_db_change and infobase_db_change_keys walk the same fields under
 * the same conditions, so a field added to one has to be added to the other.
 */
#include "qel_exec_core/infobase_db_settings.hpp"

namespace qel_exec_core {

namespace {

using Json = nlohmann::json;

void write_if_given(Json& entry, std::string_view key, const std::optional<std::string>& value) {
  if (value) entry[key] = *value;
}

// A change has three states: clear removes the key, a value overwrites it, and keep matches
// neither branch and leaves the entry alone.
template <class T>
void apply_setting(Json& entry, std::string_view key, const SettingChange<T>& change) {
  if (std::holds_alternative<ClearSetting>(change)) {
    entry.erase(std::string(key));
  } else if (const auto* value = std::get_if<T>(&change)) {
    entry[key] = *value;
  }
}

template <class T>
bool touches(const SettingChange<T>& change) {
  return !std::holds_alternative<KeepSetting>(change);
}

}  // namespace

void apply_infobase_db_change(const InfobaseDbChange& change, Json& entry) {
  entry["db_name"] = change.db_name;
  write_if_given(entry, "dbms", change.dbms);
  write_if_given(entry, "db_server", change.db_server);
  // Dropping the pair wins over aliases given in the same change, which are then ignored.
  if (change.drop_own_pair) {
    entry.erase("db_user_alias");
    entry.erase("db_password_alias");
  } else {
    write_if_given(entry, "db_user_alias", change.db_user_alias);
    write_if_given(entry, "db_password_alias", change.db_password_alias);
  }
  if (change.db_trust_server_certificate) entry["db_trust_server_certificate"] = *change.db_trust_server_certificate;
  apply_setting(entry, "db_port", change.db_port);
  apply_setting(entry, "odbc_driver", change.odbc_driver);
  apply_setting(entry, "db_auth_mode", change.db_auth_mode);
  // db_manual is optional, and an unset value equals neither true nor false, so the stored flag
  // stays. False is stored as a missing key.
  if (change.db_manual == true) {
    entry["db_manual"] = true;
  } else if (change.db_manual == false) {
    entry.erase("db_manual");
  }
}

// Judged from the change alone, so a key is listed even when the entry already holds the same
// value or lacks the key to be erased.
std::vector<std::string> infobase_db_change_keys(const InfobaseDbChange& change) {
  std::vector<std::string> keys = {"db_name"};
  if (change.dbms) keys.emplace_back("dbms");
  if (change.db_server) keys.emplace_back("db_server");
  if (change.drop_own_pair || change.db_user_alias) keys.emplace_back("db_user_alias");
  if (change.drop_own_pair || change.db_password_alias) keys.emplace_back("db_password_alias");
  if (change.db_trust_server_certificate) keys.emplace_back("db_trust_server_certificate");
  if (touches(change.db_port)) keys.emplace_back("db_port");
  if (touches(change.odbc_driver)) keys.emplace_back("odbc_driver");
  if (touches(change.db_auth_mode)) keys.emplace_back("db_auth_mode");
  if (change.db_manual) keys.emplace_back("db_manual");
  return keys;
}

}  // namespace qel_exec_core
