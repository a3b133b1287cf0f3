/*
 * Finds infobase entries in a profile's extra data and carries their administrator's name and
 * password alias from one JSON object to another. Lookups go through matching_entry, which ignores
 * ASCII case and takes malformed data as not found. The administrator is handled as a pair: both
 * parts are present or there is none.
 */
#include "qel_exec_core/profile_mcp/infobase.hpp"

#include "qel_base/unicode.hpp"
#include "qel_exec_core/profile_mcp/lookups.hpp"

namespace qel_exec_core::profile_mcp {

namespace {

// The first entry with a text `id` that names `id`. Unlike the common
// lookup, an entry without a text id is never found, not even by "".
const nlohmann::json* matching_entry(const nlohmann::json& extra, std::string_view id) {
  if (!extra.is_object()) return nullptr;
  const auto infobases = extra.find("infobases");
  if (infobases == extra.end()) return nullptr;
  for (const auto& entry : entries_of(*infobases)) {
    const auto text = entry.find("id");  // end() for a value that is no object
    if (text != entry.end() && text->is_string() && same_id(entry_id(entry), id)) return &entry;
  }
  return nullptr;
}

// Gives the trimmed text, so "  admin " becomes "admin". A missing member, one that is not text
// and a blank one all count as absent.
std::optional<std::string> non_blank_text(const nlohmann::json& entry, const char* name) {
  const auto member = entry.find(name);
  if (member == entry.end() || !member->is_string()) return std::nullopt;
  const std::string_view trimmed = qel_base::unicode::trim(member->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

// The pointer leads into `extra`, so it holds only while that value lives and is not changed.
const nlohmann::json* find_infobase(const nlohmann::json& extra, std::string_view id) { return matching_entry(extra, id); }

// Returns the id as the profile spells it, trimmed: a search for "MAIN" that meets " Main " gives
// "Main".
std::optional<std::string> infobase_id_of(const nlohmann::json& extra, std::string_view id) {
  const nlohmann::json* entry = matching_entry(extra, id);
  if (entry == nullptr) return std::nullopt;
  return std::string(entry_id(*entry));
}

std::optional<InfobaseAdmin> infobase_admin(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto user = non_blank_text(entry, "infobase_admin_user");
  auto alias = non_blank_text(entry, "infobase_password_alias");
  if (!user || !alias) return std::nullopt;
  return InfobaseAdmin{.user = std::move(*user), .password_alias = std::move(*alias)};
}

void copy_infobase_admin(nlohmann::json& target, const nlohmann::json& entry) {
  if (!target.is_object()) return;
  const auto admin = infobase_admin(entry);
  // With half a pair or none, the target keeps the members it already has.
  if (!admin) return;
  target["infobase_admin_user"] = admin->user;
  target["infobase_password_alias"] = admin->password_alias;
}

void put_text(nlohmann::json& target, std::string_view name, const std::optional<std::string>& value) {
  // No value means no change, not removal. The object check matters because operator[] with a key
  // turns a null into an object and throws on other kinds.
  if (value && target.is_object()) target[std::string(name)] = *value;
}

}  // namespace qel_exec_core::profile_mcp
