// What the profile gives each role of an infobase now, and the stored
// outcome of the last check of exactly that account: written by the access
// check and the infobase list refresh, shown by qel/access.status.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/keychain.hpp"
#include "qel_exec_core/db/access_checks.hpp"
#include "qel_platform/clock.hpp"

namespace qel_executor::commands::access_status {

using qel_exec_core::db::access_checks::AccessCheck;
using qel_exec_core::db::access_checks::AccessCheckSource;
using qel_exec_core::db::access_checks::AccessRole;
using qel_exec_core::db::access_checks::AccessState;

// The account of one role as the profile defines it now.
struct AccountRef {
  std::optional<std::string> user;
  bool own = false;
  bool windows = false;  // the sign-in goes through the Windows account
  friend bool operator==(const AccountRef&, const AccountRef&) = default;
};

// The user, else "<windows>" for a Windows sign-in, else none.
std::optional<std::string> account_text(const AccountRef& account);

AccountRef read_db_user(const Value& extra, const Value& entry);
bool read_auth_mode(const Value& extra, const Value& entry);
AccountRef read_admin_user(const Value& extra, const Value& entry);
// The top-level `server_os`, trimmed, is "windows" (ASCII case aside).
bool windows_server(const Value& extra);

struct AccessOutcome {
  std::string infobase_id;
  AccessRole role = AccessRole::InfobaseAdmin;
  AccessState state = AccessState::Unverified;
  AccessCheckSource source = AccessCheckSource::Check;
  std::optional<std::string> detail;
  AccountRef account;
};

// Stores the outcome under the caller's lock; a check's outcome without an
// account text goes under an empty one, a collected one is left out; a
// failure is only logged.
void record_result(sqlite3* connection, const qel_platform::Clock& clock, const AccessOutcome& outcome);

// {own, user, state, detail, checked_at} of one role.
Value status_entry(std::string_view infobase_id, AccessRole role, const AccountRef& account, const std::vector<AccessCheck>& rows);

// The row of one element of `extra.infobases`; none for an element that is
// no object or has no id.
std::optional<Value> collect(const Value& extra, const Value& element, const std::vector<AccessCheck>& rows);

// {user, password_set} of a default account.
Value default_entry(qel_keyring::SecretStore* secrets, const Value& extra, AccessRole role);

// qel/access.status.
HandlerEntries entries(const CommandContext& context, const Stamp& stamp);

}  // namespace qel_executor::commands::access_status
