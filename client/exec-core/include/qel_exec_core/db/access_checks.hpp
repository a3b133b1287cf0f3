// The outcome of the last check of each stored account of each infobase; no
// row means the account was not checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_core/db/statement.hpp"

struct sqlite3;

namespace qel_exec_core::db::access_checks {

enum class AccessRole : std::uint8_t { InfobaseAdmin, Db };
enum class AccessState : std::uint8_t { Ok, NoRights, LoginFailed, Unverified };
enum class AccessCheckSource : std::uint8_t { Check, Collection };

// The stored texts: "infobase_admin", "db"; "ok", "no_rights",
// "login_failed", "unverified"; "check", "collection".
std::string_view role_text(AccessRole role);
std::string_view state_text(AccessState state);
std::string_view source_text(AccessCheckSource source);

struct AccessCheck {
  std::string infobase_id;  // compared without regard to case
  AccessRole role = AccessRole::InfobaseAdmin;
  AccessState state = AccessState::Unverified;
  std::string account;  // the outcome belongs to this account only
  bool own = false;     // false: the shared default account was checked
  std::optional<std::string> detail;
  std::string checked_at;
  AccessCheckSource source = AccessCheckSource::Check;
};

// Writes the row of (infobase, role); an existing row takes the newest
// spelling of the id. The id is stored with white space trimmed.
DbResult<void> upsert(sqlite3* connection, const AccessCheck& check);
// Deletes the row of (trimmed id, role); gives the rows deleted, 0 or 1.
DbResult<std::uint64_t> remove(sqlite3* connection, std::string_view infobase_id, AccessRole role);
// Forgets every outcome of the role obtained with the shared default account.
DbResult<std::uint64_t> clear_shared(sqlite3* connection, AccessRole role);
// Every row in the table's order; rows with an enumeration text this program
// does not know are left out.
DbResult<std::vector<AccessCheck>> list(sqlite3* connection);

}  // namespace qel_exec_core::db::access_checks
