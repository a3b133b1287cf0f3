// The environment profile: the single row of the table `profile`. Every
// operation takes the connection of a DbHandle whose lock the caller holds.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qel_exec_core/db/statement.hpp"
#include "qel_sqlite/statement_cache.hpp"
#include "qel_platform/clock.hpp"

struct sqlite3;

namespace qel_exec_core::db {

namespace profile {

// What a write of the row sets; the id and both times are the store's.
struct ProfileFields {
  std::string tenant_id;
  std::string ws_endpoint;
  std::string api_key_alias;
  nlohmann::json extra = nlohmann::json::object();
  friend bool operator==(const ProfileFields&, const ProfileFields&) = default;
};

struct ProfileRow {
  std::int64_t id = 1;
  std::string tenant_id;
  std::string ws_endpoint;
  std::string api_key_alias;  // alias in the machine secret store, never the key itself
  nlohmann::json extra = nlohmann::json::object();
  std::chrono::system_clock::time_point created_at;
  std::chrono::system_clock::time_point updated_at;

  ProfileFields fields() const { return {tenant_id, ws_endpoint, api_key_alias, extra}; }
  friend bool operator==(const ProfileRow&, const ProfileRow&) = default;
};

// The setup marks that merge_extra accepts, and no other key.
inline constexpr std::array<std::string_view, 6> setup_mark_keys = {
    "onec_user",     "onec_password_alias", "onec_service_password_alias",
    "platform_path", "techlog_path",        "techlog_configured",
};

// The row or none. Every row read teaches the log masker the hosts and
// addresses of its `extra`.
DbResult<std::optional<ProfileRow>> load_profile(sqlite3* connection);
// The same through the connection's kept statements, for readers that run often.
DbResult<std::optional<ProfileRow>> load_profile(qel_sqlite::StatementCache& statements);

// Writes row 1 stamped with the clock's time in whole seconds (an existing
// row keeps its created_at) and gives the row as stored. Opens no transaction.
DbResult<ProfileRow> upsert_profile(sqlite3* connection, const qel_platform::Clock& clock, const ProfileFields& fields);

// Sets (or, for JSON null, removes) setup marks of a committed profile and
// gives the previous value of each patched key, null for one that was absent.
DbResult<nlohmann::json> merge_extra(sqlite3* connection, const qel_platform::Clock& clock,
                                     const nlohmann::json& patch);

// Writes the caller's copy of the row with one key of `extra` set, or removed
// when no value is given; an `extra` that is not an object starts empty.
DbResult<ProfileRow> set_extra_key(sqlite3* connection, const qel_platform::Clock& clock, const ProfileRow& row,
                                   std::string_view key, const std::optional<nlohmann::json>& value);

}  // namespace profile

// The profile's `extra`, JSON null without a row, or nothing when the read
// failed (logged; the caller answers with its own error).
std::optional<nlohmann::json> read_profile_or_none(sqlite3* connection);

}  // namespace qel_exec_core::db
