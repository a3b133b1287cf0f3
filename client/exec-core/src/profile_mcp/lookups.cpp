/*
 * Holds the shared rules for comparing profile entries by id and for matching keyring aliases to
 * services. Ids are trimmed when read from an entry and compared without ASCII case, and the other
 * lookups build on that through entry_id and same_id. Values of the wrong JSON kind are treated as
 * empty or skipped.
 */
#include "qel_exec_core/profile_mcp/lookups.hpp"

#include "profile_mcp/ascii_case.hpp"
#include "qel_base/unicode.hpp"
#include "qel_keyring/alias.hpp"

namespace qel_exec_core::profile_mcp {

namespace {

// The purpose part of a service name.
std::string_view last_segment(std::string_view service) {
  // "a.b.token" gives "token"; a name without a dot is its own last segment.
  const auto dot = service.rfind('.');
  return dot == std::string_view::npos ? service : service.substr(dot + 1);
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool matches_any(std::string_view id, Entries others) {
  return std::ranges::any_of(others, [&](const nlohmann::json& other) {
    return other.is_object() && same_id(entry_id(other), id);
  });
}

}  // namespace

Entries entries_of(const nlohmann::json& array) {
  if (!array.is_array()) return {};
  return array.get_ref<const nlohmann::json::array_t&>();
}

// A missing id, one that is not text and a blank one all come back empty, so callers cannot tell
// them apart. The result is a view, so the entry must outlive it.
std::string_view entry_id(const nlohmann::json& entry) {
  if (!entry.is_object()) return {};
  const auto id = entry.find("id");
  if (id == entry.end() || !id->is_string()) return {};
  return qel_base::unicode::trim(id->get_ref<const std::string&>());
}

bool same_id(std::string_view entry_id, std::string_view other) { return equals_ignoring_ascii_case(entry_id, other); }

// The first match wins. An object without an id counts as having an empty one, so a search for ""
// finds it.
const nlohmann::json* find_entry_by_id(Entries values, std::string_view id) {
  for (const nlohmann::json& value : values) {
    if (value.is_object() && same_id(entry_id(value), id)) return &value;
  }
  return nullptr;
}

const nlohmann::json* first_entry_not_in(Entries values, Entries others) {
  for (const nlohmann::json& value : values) {
    if (!value.is_object()) continue;
    const std::string_view id = entry_id(value);
    // An empty id is no id: it neither counts here nor matches there.
    if (!id.empty() && !matches_any(id, others)) return &value;
  }
  return nullptr;
}

bool is_own_infobase_service(std::string_view service, std::string_view tenant, std::string_view infobase_id, bool admin) {
  const std::string prefix = qel_keyring::service_name(tenant, "base-");
  const std::string_view suffix = admin ? "-ib" : "-db";
  // The length test keeps prefix and suffix from overlapping and the subtraction below from
  // wrapping around. The prefix followed by "main-ib" gives the id "main" when `admin` is set.
  if (service.size() < prefix.size() + suffix.size() || !service.starts_with(prefix) || !service.ends_with(suffix)) return false;
  const std::string_view id = service.substr(prefix.size(), service.size() - prefix.size() - suffix.size());
  // The prefix followed directly by the suffix leaves an empty id, which belongs to no infobase.
  return !id.empty() && same_id(qel_base::unicode::trim(infobase_id), id);
}

bool alias_may_match(std::string_view target_service, std::string_view alias, const AliasCheck& check) {
  const auto split = qel_keyring::split_key(alias);
  if (!split) return false;
  // Most aliases differ in their purpose; only the rest reach the check.
  const std::string_view mine = last_segment(split->first);
  const std::string_view wanted = last_segment(target_service);
  // The quick refusal holds only when both segments are ASCII, because the comparison folds no
  // other letters. A segment with other characters goes on to the check, which then decides.
  if (is_ascii(mine) && is_ascii(wanted) && !equals_ignoring_ascii_case(mine, wanted)) return false;
  return check(split->first, split->second);
}

}  // namespace qel_exec_core::profile_mcp
