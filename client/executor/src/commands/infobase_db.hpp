// qel/profile.set_infobase_db: the DBMS connection of one infobase, with
// its own DBMS login whose password the window has stored beforehand.
#pragma once

#include "commands/infobase_db_checks.hpp"

namespace qel_executor::commands::infobase_db {

// qel/profile.set_infobase_db.
HandlerEntries entries(const CommandContext& context, const Stamp& stamp);

}  // namespace qel_executor::commands::infobase_db
