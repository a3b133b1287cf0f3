// qel/db.odbc_drivers: the ODBC drivers of this computer as the SQL Server
// adapter lists them, checked and cut to the reply record.
#pragma once

#include "commands/keychain.hpp"

namespace qel_executor::commands::odbc_drivers {

// The reply of every path that could not list the drivers.
Value failure_answer(std::string detail);

// The reply record from the adapter's answer.
Value listed_answer(const Value& answer);

// qel/db.odbc_drivers.
HandlerEntries entries(const CommandContext& context, const Stamp& stamp);

}  // namespace qel_executor::commands::odbc_drivers
