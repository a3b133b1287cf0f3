// What the two account commands share: the refusal pair, the user-name
// rule, the account pair of a request, the `.result` answer and the
// removal of a secret-store record the profile no longer names.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commands/keychain.hpp"

namespace qel_executor::commands::account_change {

// A refusal of the command: a lower-case code and the Russian text shown.
struct Refusal {
  std::string code;
  std::string detail;
};

template <class T>
using Checked = std::expected<T, Refusal>;

// A user name and the alias of its password, both trimmed; none clears.
struct Account {
  std::string user;
  std::string password_alias;
};
using AccountChange = std::optional<Account>;

// The pair of members (each a string or null) of a request: both null
// clear, one null is refused with `pairing`, a user name that is empty,
// longer than 128 characters or holds a control character is refused with
// the fixed text; `code` is the command's own.
Checked<AccountChange> read_account(const Value& user, const Value& alias, std::string_view code, std::string_view pairing);

// {updated, code, detail}.
Value result_payload(const std::optional<Refusal>& refusal);

// Under one hold of the database lock: the record is removed when the
// profile reads and names it nowhere. The messages are the caller's.
enum class Removal { Removed, AlreadyGone, Failed, Kept };
boost::asio::awaitable<Removal> remove_if_unreferenced(const std::shared_ptr<qel_exec_core::db::SharedDbHandle>& db,
                                                       qel_keyring::SecretStore& secrets, std::string service,
                                                       std::string account);

// The entry of the id in the caller's copy of `extra`, found by the
// profile's own rule (trimmed id, ASCII case ignored); null when none.
Value* infobase_entry_in(Value& extra, std::string_view id);

}  // namespace qel_executor::commands::account_change
