// Whether the profile still names a secret-store entry, so that an entry a
// database, a default account or the access key needs is never removed.
#include <string>

#include "commands/keychain.hpp"
#include "qel_exec_core/profile_mcp/lookups.hpp"

namespace qel_executor::commands::keychain {
namespace {

using Json = nlohmann::json;

bool names_entry(std::string_view alias, const qel_keyring::SecretStore& store, std::string_view service,
                 std::string_view account) {
  return qel_exec_core::profile_mcp::alias_may_match(service, alias, [&](std::string_view mine, std::string_view own_account) {
    return store.same_entry(mine, own_account, service, account);
  });
}

bool object_refers(const Json& object, const qel_keyring::SecretStore& store, std::string_view service,
                   std::string_view account) {
  for (const auto& [key, value] : object.items()) {
    if (!std::string_view(key).ends_with("_alias") || !value.is_string()) continue;
    if (names_entry(value.get_ref<const std::string&>(), store, service, account)) return true;
  }
  return false;
}

}  // namespace

bool profile_refers_to_entry(const qel_exec_core::db::profile::ProfileRow& row, const qel_keyring::SecretStore& store,
                             std::string_view service, std::string_view account) {
  if (row.extra.is_object()) {
    if (object_refers(row.extra, store, service, account)) return true;
    const auto infobases = row.extra.find("infobases");
    if (infobases != row.extra.end() && infobases->is_array()) {
      for (const auto& entry : *infobases) {
        if (entry.is_object() && object_refers(entry, store, service, account)) return true;
      }
    }
  }
  return names_entry(row.api_key_alias, store, service, account);
}

bool entry_unreferenced(sqlite3* connection, const qel_keyring::SecretStore& store, std::string_view service,
                        std::string_view account) {
  const auto row = qel_exec_core::db::profile::load_profile(connection);
  if (!row || !*row) return false;
  return !profile_refers_to_entry(**row, store, service, account);
}

}  // namespace qel_executor::commands::keychain
