// qel/profile.set_default_access: the default account of a role, the one
// every infobase without its own account of that role uses.
#pragma once

#include "commands/account_change.hpp"

namespace qel_executor::commands::default_access {

enum class Role { InfobaseAdmin, Db };

struct DefaultAccessRequest {
  Role role = Role::Db;
  account_change::AccountChange account;
};

account_change::Checked<DefaultAccessRequest> read_default_access_request(const Value& payload);

// qel/profile.set_default_access.
HandlerEntries entries(const CommandContext& context, const Stamp& stamp);

}  // namespace qel_executor::commands::default_access
