// The report and metrics commands of the reports component, bound to the
// executor's client database and shared metrics store.
#pragma once

#include "commands/handler.hpp"
#include "qel_exec_reports/commands.hpp"
#include "qel_executor/collector/update/store_holder.hpp"
#include "qel_executor/commands/mod.hpp"

namespace qel_executor::commands::reports {

// What the report build reaches, for the window's commands and the
// assistant's report digest alike.
struct ReportSources {
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  // The store as each call finds it; none when it did not open.
  std::shared_ptr<::qel_executor::collector::update::StoreHolder> metrics;
  boost::asio::any_io_executor blocking;
  // Where the passport reaches the DBMS tool server.
  qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher launcher;
  std::shared_ptr<qel_platform::Clock> clock;
  std::shared_ptr<qel_platform::Random> random;
};

qel_exec_reports::CommandDeps deps(const ReportSources& sources);
qel_exec_reports::CommandDeps deps(const CommandContext& context, const Stamp& stamp);

}  // namespace qel_executor::commands::reports
