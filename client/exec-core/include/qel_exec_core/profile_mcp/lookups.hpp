// Lookups over the profile's entries by id, and the cheap test of whether a
// secret alias can belong to a service.
//
// Ids compare one way everywhere here: the entry's `id` trimmed of Unicode
// white space, then equal to the other id with ASCII letters compared without
// case and every other byte exact. An absent or non-text `id` reads as empty.
#pragma once

#include <algorithm>
#include <functional>
#include <ranges>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qel_exec_core/profile_mcp/infobase.hpp"

namespace qel_exec_core::profile_mcp {

using Entries = std::span<const nlohmann::json>;

// The elements of a JSON array; nothing for any other value.
Entries entries_of(const nlohmann::json& array);

// The entry's `id`, trimmed; empty when the entry has no text `id`.
std::string_view entry_id(const nlohmann::json& entry);

// Whether an entry's trimmed id names the other id.
bool same_id(std::string_view entry_id, std::string_view other);

// The first object whose id matches `id`; `id` itself is used unchanged.
const nlohmann::json* find_entry_by_id(Entries values, std::string_view id);

// The first object with a non-empty id that matches the id of no object of
// `others` (their ids trimmed too; an empty one matches nothing).
const nlohmann::json* first_entry_not_in(Entries values, Entries others);

// The first entry with its own infobase administrator whose id matches the
// id of none of the records; `id_of` gives a record's id, used unchanged.
template <std::ranges::forward_range Records, class IdOf>
const nlohmann::json* first_admin_infobase_not_in(Entries entries, const Records& records, IdOf id_of) {
  for (const nlohmann::json& entry : entries) {
    if (!infobase_admin(entry)) continue;
    const std::string_view id = entry_id(entry);
    const bool known = std::ranges::any_of(records, [&](const auto& record) {
      return same_id(id, std::string_view(std::invoke(id_of, record)));
    });
    if (!known) return &entry;
  }
  return nullptr;
}

// Whether the service names the infobase's own credential of the tenant,
// "com.qel.<tenant>.base-<id>-ib" (administrator) or "…-db" (DBMS login):
// the id part compared with `infobase_id` as the entries' ids are, the rest
// byte for byte.
bool is_own_infobase_service(std::string_view service, std::string_view tenant, std::string_view infobase_id, bool admin);

// Gets the alias's service and account; decides whether they name the target.
using AliasCheck = std::function<bool(std::string_view service, std::string_view account)>;

// Whether the alias can belong to the target service. An alias without "::"
// cannot. When the purpose parts (the last dot-separated segments) of both
// services are ASCII and differ, it cannot either; otherwise `check` decides.
bool alias_may_match(std::string_view target_service, std::string_view alias, const AliasCheck& check);

}  // namespace qel_exec_core::profile_mcp
