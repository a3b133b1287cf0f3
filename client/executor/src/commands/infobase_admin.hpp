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

// qel/profile.set_infobase_admin.
HandlerEntries entries(const CommandContext& context, const Stamp& stamp);

}  // namespace qel_executor::commands::infobase_admin
