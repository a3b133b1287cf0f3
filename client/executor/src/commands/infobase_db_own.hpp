// The infobase's own DBMS record in the secret store: the one its entry
// names now, the check of a new one, and its removal once unused.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commands/infobase_db_checks.hpp"

namespace qel_executor::commands::infobase_db {

struct OwnDbRecord {
  std::string component;  // base-<id>-db, logged as `purpose`
  std::string service;
  std::string account;
};

// What the own-record steps work with; the store may be absent.
struct OwnContext {
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  qel_keyring::SecretStoreHandle secrets;
  keychain::Registry registry;
  std::string trace_id;
  std::string infobase_id;  // trimmed
};

// The record the entry's `db_password_alias` names when it is this
// infobase's own one.
std::optional<OwnDbRecord> own_db_alias(std::string_view tenant_id, std::string_view infobase_id, const Value& entry);

// The profile's tenant and `extra`, read under a short hold of the lock.
struct ProfileView {
  std::string tenant_id;
  Value extra;
};
boost::asio::awaitable<Checked<ProfileView>> read_profile_for_edit(const OwnContext& context);

// Settles the own credentials of a set or clear change before the write:
// the previous own record to drop after it, or a refusal. A new record for
// an infobase the profile lacks is removed again here.
boost::asio::awaitable<Checked<std::optional<OwnDbRecord>>> resolve_own_credentials(const OwnContext& context,
                                                                                    const InfobaseDbChange& change);

// Removes a previous own record after the write unless the profile names it;
// only logs.
boost::asio::awaitable<void> drop_own_secret(const OwnContext& context, const OwnDbRecord& record);

}  // namespace qel_executor::commands::infobase_db
