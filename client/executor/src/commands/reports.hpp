// The report and metrics commands of the reports component, bound to the
// executor's client database and shared metrics store.
#pragma once

#include "commands/handler.hpp"
#include "qel_exec_reports/commands.hpp"
#include "qel_executor/commands/mod.hpp"

namespace qel_executor::commands::reports {

qel_exec_reports::CommandDeps deps(const CommandContext& context, const Stamp& stamp);

}  // namespace qel_executor::commands::reports
