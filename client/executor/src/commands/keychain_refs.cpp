// Whether the profile still names a secret-store entry, so that an entry a
// database, a default account or the access key needs is never removed.
#include <string>

#include "commands/keychain.hpp"
#include "qel_keyring/alias.hpp"

namespace qel_executor::commands::keychain {
namespace {

using Json = nlohmann::json;

// The purpose part of a service name.
std::string_view last_segment(std::string_view service) {
  const auto dot = service.rfind('.');
  return dot == std::string_view::npos ? service : service.substr(dot + 1);
}

bool pure_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool names_entry(std::string_view alias, const qel_keyring::SecretStore& store, std::string_view service,
                 std::string_view account) {
  const auto split = qel_keyring::split_key(alias);
  if (!split) return false;
  // Most aliases differ in their purpose; the store is asked only about the rest.
  const auto mine = last_segment(split->first);
  const auto asked = last_segment(service);
  if (pure_ascii(mine) && pure_ascii(asked) && !ascii_iequals(mine, asked)) return false;
  return store.same_entry(split->first, split->second, service, account);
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
