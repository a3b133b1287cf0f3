/*
 * Puts together the settings a local server is launched with and notices when they change between
 * calls. The document is drawn from the profile's extra data, partly from the selected infobase's
 * entry and partly from the top level. The last document for each pair of server and infobase is
 * remembered, and a different one evicts the server. The comparison is stricter about number kinds
 * than the JSON library's own.
 */
#include "qel_desktop/bridge/launch_settings.hpp"

#include <array>

namespace qel_desktop::bridge::launch_settings {

namespace {

// Each pair is the name in the document, then the name in the infobase's entry. The "base_" prefix
// keeps the infobase's own values apart from the top-level members of the same name, as with
// db_user_alias.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kInfobaseMembers{{
    {"dbms", "dbms"},
    {"db_server", "db_server"},
    {"db_name", "db_name"},
    {"eventlog_path", "eventlog_path"},
    {"base_db_user_alias", "db_user_alias"},
    {"base_db_password_alias", "db_password_alias"},
    {"base_db_auth_mode", "db_auth_mode"},
    {"base_db_port", "db_port"},
    {"base_odbc_driver", "odbc_driver"},
    {"base_db_trust_server_certificate", "db_trust_server_certificate"},
}};

constexpr std::array<std::string_view, 8> kEnvironmentMembers{
    "db_host", "db_user_alias", "db_password_alias",  "db_auth_mode",
    "db_port", "dbms_kind",     "odbc_driver",        "db_trust_server_certificate",
};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The first entry with a matching id wins, and entries of the wrong shape are skipped. The pointer
// leads into `extra`, so it holds only while that document lives unchanged.
const Json* selected_infobase(const Json& extra, std::string_view infobase_id) {
  if (!extra.is_object()) return nullptr;
  const auto list = extra.find("infobases");
  if (list == extra.end() || !list->is_array()) return nullptr;
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    if (id != entry.end() && id->is_string() && ascii_iequal(id->get_ref<const std::string&>(), infobase_id)) {
      return &entry;
    }
  }
  return nullptr;
}

// An absent member becomes null rather than being left out, so the document has the same 19
// members even when no infobase matches.
Json member_or_null(const Json* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? Json(nullptr) : *it;
}

}  // namespace

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

Json mcp_launch_config(std::string_view tenant_id, const Json& extra, std::string_view infobase_id) {
  const Json* entry = selected_infobase(extra, infobase_id);
  Json document = Json::object();
  for (const auto& [target, source] : kInfobaseMembers) document[std::string(target)] = member_or_null(entry, source);
  for (const std::string_view key : kEnvironmentMembers) document[std::string(key)] = member_or_null(&extra, key);
  document["tenant_id"] = tenant_id;
  return document;
}

bool json_equal(const Json& a, const Json& b) {
  // Integers are one kind whether stored signed or unsigned; fractions another.
  if (a.is_number_integer() && b.is_number_integer()) return a == b;
  // The library's == would call 1 and 1.0 equal; here they differ by type, so such a change counts
  // as one.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      // With equal sizes, finding each member of `a` in `b` is enough: `b` has no room for an
      // extra one.
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        const auto other = b.find(it.key());
        if (other == b.end() || !json_equal(*it, *other)) return false;
      }
      return true;
    }
    default: return a == b;  // same type here: no integer equals a fraction
  }
}

bool RememberedSettings::remember(const LocalMcpLauncher& scoped, const std::string& mcp_id,
                                  const std::string& infobase_id, Json document) {
  // Eviction is synchronous, so the compare-evict-store runs under one lock.
  std::lock_guard lock(lock_);
  // Passed as an lvalue, so the document is still intact for the comparison when the key is
  // already there. The first document for a key has nothing to differ from and evicts nothing.
  auto [it, inserted] = documents_.try_emplace({mcp_id, infobase_id}, document);
  if (inserted) return false;
  const bool changed = !json_equal(it->second, document);
  // Evicts before the new document is stored: should this throw, the old one stays and the next
  // call sees the change again.
  if (changed) scoped.evict(mcp_id);
  it->second = std::move(document);
  return changed;
}

void RememberedSettings::forget_infobase(const std::string& infobase_id) {
  std::lock_guard lock(lock_);
  // Drops the infobase's documents for every server without evicting any; the next one remembered
  // counts as a first.
  std::erase_if(documents_, [&](const auto& entry) { return entry.first.second == infobase_id; });
}

std::size_t RememberedSettings::size() const {
  std::lock_guard lock(lock_);
  return documents_.size();
}

}  // namespace qel_desktop::bridge::launch_settings
