// qel/db.check_password: a password for the profile's default DBMS account,
// tried once through the DBMS server and never kept anywhere.
#pragma once

#include "commands/keychain.hpp"

namespace qel_executor::commands::db_check {

// qel/db.check_password.
HandlerEntries entries(const CommandContext& context, const Stamp& stamp);

}  // namespace qel_executor::commands::db_check
