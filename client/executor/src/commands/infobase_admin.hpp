// qel/profile.set_infobase_admin: the own 1C administrator of one infobase,
// whose password the window has put under the infobase's own record.
#pragma once

#include "commands/account_change.hpp"

namespace qel_executor::commands::infobase_admin {

struct InfobaseAdminRequest {
  std::string infobase_id;  // trimmed, not empty
  account_change::AccountChange admin;
};

account_change::Checked<InfobaseAdminRequest> read_admin_request(const Value& payload);

// What removing an infobase's own administrator record works with.
struct OwnAdminContext {
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  qel_keyring::SecretStoreHandle secrets;
  keychain::Registry registry;
  std::string trace_id;
  std::string tenant_id;
  std::string infobase_id;  // trimmed
};

// Removes the record `alias` names when it is the infobase's own one and no
// alias of the profile names it any more, then evicts the servers that may
// hold it; only logs.
boost::asio::awaitable<void> drop_own_admin_secret(const OwnAdminContext& context, const std::string& alias);

// qel/profile.set_infobase_admin.
HandlerEntries entries(const CommandContext& context, const Stamp& stamp);

}  // namespace qel_executor::commands::infobase_admin
