// The handler table in its fixed order. A neighbouring subsystem adds its
// entry as one line at its place.
#include "qel_executor/commands/mod.hpp"

#include <string>
#include <utility>
#include <vector>

#include "commands/access_check.hpp"
#include "commands/access_status.hpp"
#include "commands/admin_adoption.hpp"
#include "commands/advisory.hpp"
#include "commands/api_key_commands.hpp"
#include "commands/capabilities.hpp"
#include "commands/collector.hpp"
#include "commands/contributions.hpp"
#include "commands/db_check.hpp"
#include "commands/default_access.hpp"
#include "commands/disk_guard.hpp"
#include "commands/eventlog_history.hpp"
#include "commands/handler.hpp"
#include "commands/health.hpp"
#include "commands/infobase_admin.hpp"
#include "commands/infobase_db.hpp"
#include "commands/infobases.hpp"
#include "commands/keychain.hpp"
#include "commands/log.hpp"
#include "commands/mapping.hpp"
#include "commands/odbc_drivers.hpp"
#include "commands/report_baseline.hpp"
#include "commands/report_summary.hpp"
#include "commands/reports.hpp"
#include "commands/session.hpp"
#include "commands/setup_change/command.hpp"
#include "commands/techlog_dir.hpp"
#include "commands/techlog_index/context.hpp"
#include "commands/tenant.hpp"
#include "commands/tool_call.hpp"
#include "commands/user_message.hpp"
#include "commands/wiki.hpp"
#include "qel_exec_launcher/autodetect/commands.hpp"

namespace qel_executor::commands {
namespace {

namespace asio = boost::asio;
using qel_exec_proto::IpcHandler;
using qel_exec_proto::IpcRouter;
using Entries = std::vector<std::pair<std::string, std::shared_ptr<const IpcHandler>>>;

// One after the other, each registration awaited before the next.
asio::awaitable<void> register_all(IpcRouter& router, Entries entries) {
  for (auto& [type, handler] : entries) {
    auto registration = router.register_owned(std::move(type), std::move(handler));
    co_await std::move(registration);
  }
}

void append(Entries& entries, Entries more) {
  for (auto& entry : more) entries.push_back(std::move(entry));
}

// The collector commands and the capability detection ask the same task.
std::shared_ptr<const ::qel_executor::collector::install::Installer> collector_installer(const CommandContext& context) {
  return std::make_shared<const ::qel_executor::collector::install::Installer>(context.scheduler, context.collector_places, context.clock);
}

// Entries up to qel/profile.set_infobase_db.
Entries before_adoption(const CommandContext& context, const Stamp& stamp) {
  Entries entries{{"qel/health", health::handler(stamp)}};
  append(entries, api_key::entries(context, stamp));
  entries.emplace_back("qel/session.start", session::handler({context.sender, context.db, stamp}));
  append(entries, keychain::entries(context, stamp));
  append(entries, infobases::entries(context, stamp));
  append(entries, infobase_db::entries(context, stamp));
  return entries;
}

// From qel/profile.set_default_access to the knowledge-base sync setting.
Entries after_adoption(const CommandContext& context, const Stamp& stamp) {
  Entries entries = default_access::entries(context, stamp);
  append(entries, access_status::entries(context, stamp));
  append(entries, infobase_admin::entries(context, stamp));
  append(entries, report_baseline::entries(context, stamp));
  append(entries, techlog_dir::entries(context, stamp));
  append(entries, techlog_index::entries(context, stamp));
  const auto password_checks = password_turn::new_busy();
  append(entries, db_check::entries(context, stamp, password_checks));
  append(entries, access_check::entries(context, stamp, password_checks));
  append(entries, odbc_drivers::entries(context, stamp));
  append(entries, {
      {"qel/mapping.list", mapping::list_handler(context.db, stamp)},
      {"qel/mapping.reset", mapping::reset_handler(context.db, stamp)},
      {"qel/mapping.events_recent", mapping::events_handler(context.mapping_events, stamp)},
      {"qel/user_message", user_message::handler({context.db, context.mapping_events, context.sender, stamp})},
      {"qel/advisory.record", advisory::record_handler(context.db, stamp)},
      {"qel/advisory.latest", advisory::latest_handler(context.db, stamp)},
      {"qel/capabilities.detect", capabilities::handler({.db = context.db,
                                                         .collector_task = capabilities::installed_task(collector_installer(context)),
                                                         .timer = context.launcher.timer,
                                                         .blocking = context.blocking,
                                                         .stamp = stamp})},
      {"tool_call_local", tool_call::handler({context.launcher, context.gate, context.db, stamp})},
      {"confirmation_response", context.confirmation_handler},
  });
  append(entries, wiki::entries(context, stamp));
  append(entries, contributions::entries(context, stamp));
  return entries;
}

// The five auto-detection types, registered only with the service; the run
// refuses a tenant id that could break a secret alias.
Entries autodetect_entries(const CommandContext& context) {
  if (!context.autodetect) return {};
  Entries entries = qel_exec_launcher::autodetect::commands::command_handlers({*context.autodetect, context.clock, context.random});
  for (auto& [type, handler] : entries) {
    if (type == "qel/autodetect.run") handler = tenant::checked_run(std::move(handler));
  }
  return entries;
}

// From the collector service to the end of the table.
Entries closing_entries(const CommandContext& context, const Stamp& stamp) {
  Entries entries = collector::entries({
      .installer = collector_installer(context),
      .metrics = context.metrics,
      .db = context.db,
      .secrets = context.secrets,
      .db_series = context.db_series ? context.db_series : collector::collector_db_series,
      .pacing = context.pacing,
      .blocking = context.blocking,
      .timer = context.launcher.timer,
      .stamp = stamp,
  });
  const auto report_deps = reports::deps(context, stamp);
  append(entries, qel_exec_reports::report_entries(report_deps));
  append(entries, setup_change::entries(context, stamp));
  append(entries, disk_guard::entries({.metrics = context.metrics, .db = context.db, .stamp = stamp}));
  entries.emplace_back("qel/eventlog_history.resume",
                       eventlog_history::resume_handler({.metrics = context.metrics, .db = context.db, .stamp = stamp}));
  append(entries, {
      {"qel/report_summary.get", report_summary::get_handler(context.db, stamp)},
      {"qel/report_summary.save", report_summary::save_handler(context.db, stamp)},
  });
  append(entries, qel_exec_reports::metrics_entries(report_deps));
  entries.emplace_back("qel.log.write", log::handler());
  return entries;
}

}  // namespace

asio::awaitable<std::shared_ptr<IpcRouter>> register_handlers(CommandContext context) {
  auto router = std::make_shared<IpcRouter>(context.clock);
  const Stamp stamp{context.clock, context.random};

  auto first = register_all(*router, before_adoption(context, stamp));
  co_await std::move(first);
  auto adoption = admin_adoption::adopt_cluster_admin(context.db, context.secrets, context.clock);
  co_await std::move(adoption);
  auto middle = register_all(*router, after_adoption(context, stamp));
  co_await std::move(middle);
  auto autodetect = register_all(*router, autodetect_entries(context));
  co_await std::move(autodetect);
  auto closing = register_all(*router, closing_entries(context, stamp));
  co_await std::move(closing);
  co_return router;
}

}  // namespace qel_executor::commands
