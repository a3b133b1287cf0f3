// qel/db.check_password: a password for the profile's default DBMS account,
// tried once through the DBMS server and never kept anywhere.
#pragma once

#include "commands/keychain.hpp"
#include "commands/password_turn.hpp"

namespace qel_executor::commands::db_check {

// qel/db.check_password; `busy` is shared with the typed access checks.
HandlerEntries entries(const CommandContext& context, const Stamp& stamp, password_turn::Busy busy);

}  // namespace qel_executor::commands::db_check
