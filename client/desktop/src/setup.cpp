#include "qel_desktop/setup.hpp"

#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "qel_desktop/bridge/session_tables.hpp"
#include "qel_desktop/in_process_mcp.hpp"
#include "qel_desktop/metrics_store.hpp"
#include "qel_desktop/window_event_sink.hpp"
#include "qel_exec_core/anonymizer/crash_masking.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"
#include "qel_exec_core/anonymizer/stored_secrets.hpp"
#include "qel_exec_core/db/open.hpp"
#include "qel_exec_wiki/wiki/page_id_renames.hpp"
#include "qel_exec_wiki/wiki_mcp/catalogue.hpp"
#include "qel_exec_wiki/wiki_mcp/server.hpp"
#include "qel_exec_wiki/wiki_mcp/submit.hpp"
#include "qel_exec_wiki/wiki_sync.hpp"
#include "qel_executor/commands/confirmation.hpp"
#include "qel_keyring/machine.hpp"
#include "qel_observability/log.hpp"
#include "qel_observability/sentry_client.hpp"

namespace qel_desktop {
namespace {

namespace log = qel_observability;
namespace db = qel_exec_core::db;
constexpr std::string_view kSetupTarget = "qel_desktop_lib";
constexpr std::size_t kTraceCapacity = 50;

std::expected<std::shared_ptr<db::SharedDbHandle>, std::string> open_client_database(const std::filesystem::path& dir) {
  // Its stored pairs are read off the start-up path (`MappingRead`).
  auto handle = db::open_migrated_keeping_pairs((dir / "qel.db").string());
  if (!handle) return std::unexpected(handle.error());
  return std::make_shared<db::SharedDbHandle>(std::move(*handle));
}

// Frames reach crash reports as breadcrumbs while reporting is on.
FrameTrace::BreadcrumbSink breadcrumb_sink(std::weak_ptr<qel_observability::sentry_client::Client> crash) {
  return [crash](qel_observability::sentry_client::Breadcrumb crumb) {
    if (const auto client = crash.lock()) client->add_breadcrumb(std::move(crumb));
  };
}

}  // namespace

std::expected<SetupOutcome, FatalSetupError> setup(const SetupInputs& inputs) {
  log::info(kSetupTarget, "starting qel-desktop", {{"version", inputs.config.version}});
  if (!inputs.data_dir) return std::unexpected(FatalSetupError{"the client data directory must be resolvable"});
  std::error_code error;
  std::filesystem::create_directories(*inputs.data_dir, error);
  if (error) return std::unexpected(FatalSetupError{"failed to create client data dir: " + error.message()});

  auto database = open_client_database(*inputs.data_dir);
  if (!database) return std::unexpected(FatalSetupError{"file-based SQLite must initialise: " + database.error()});

  // The store every reader shares opens on the blocking pool while the
  // rest is set up: a file another program holds costs its busy wait once.
  const std::filesystem::path metrics_path = *inputs.data_dir / "metrics.sqlite";
  auto commands_metrics = boost::asio::post(
      inputs.runtime.blocking_executor(),
      boost::asio::use_future([metrics_path, clock = inputs.clock] { return open_commands_metrics_store(metrics_path, clock); }));

  auto session = std::make_shared<SessionLink>(inputs.runtime.executor());
  auto tables = std::make_shared<bridge::SessionTables>();
  auto events = std::make_shared<bridge::window_events::StatusKeepingSink>(shell_event_sink(inputs.window));
  namespace confirmation = qel_executor::commands::confirmation;
  ShellState shell{
      // Every stored secret is hidden from the first line any server writes.
      .secrets = qel_exec_core::anonymizer::stored_secrets::masked_store(qel_keyring::machine_store(), inputs.clock),
      .db = *database,
      .masking_events = std::make_shared<qel_exec_core::anonymizer::mapping_events::MaskingEventRing>(
          qel_exec_core::anonymizer::mapping_events::MaskingEventRing::kDesktopCapacity),
      .registry = std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>(),
      .session = session,
      .tables = tables,
      .outbox = std::make_shared<bridge::SessionOutbox>(session, tables, *database),
      .gate = std::make_shared<confirmation::UiConfirmationGate>(
          std::make_shared<bridge::window_events::WindowConfirmationEmitter>(events), confirmation::kDesktopTimeout),
      .events = events,
      .ws_status = events,
      .trace = std::make_shared<FrameTrace>(FrameTrace::create(kTraceCapacity, breadcrumb_sink(inputs.crash_client))),
      .metrics = nullptr,
      .clock = inputs.clock,
      .random = inputs.random,
      .contributions = std::make_shared<qel_exec_wiki::contributions_session::ContributionsState>(),
      .blocking = inputs.runtime.blocking_executor(),
  };
  // Before anything masks: every pseudonym of this run is keyed by it.
  qel_exec_core::anonymizer::pseudonym::install_installation_key(*shell.secrets, *shell.random);
  // With the stored secrets in the mask, before any page is read or sent.
  inputs.runtime.block_on(qel_exec_wiki::wiki::page_id_renames::rename_pages_holding_secrets(*shell.db, *shell.random));
  auto commands_store = commands_metrics.get();
  shell.metrics_holder = std::move(commands_store.holder);
  shell.metrics = shell.metrics_holder ? shell.metrics_holder->look().store : nullptr;
  register_metrics_mcp(shell, metrics_path, commands_store.failure);
  // The upload worker starts with `1d-evid`; both wait for the session's welcome.
  const qel_exec_wiki::outbound_mask::OutboundDeps outbound{shell.db, shell.masking_events, shell.clock, shell.random};
  qel_exec_wiki::wiki_sync::spawn_sync_worker(
      inputs.runtime.executor(),
      {shell.db, shell.contributions, shell.db, shell.masking_events, shell.clock,
       std::make_shared<qel_exec_proto::SteadyTimer>(), shell.random, shell.blocking});
  shell.registry->register_in_process(
      qel_exec_wiki::wiki_mcp::kServerId,
      std::make_shared<qel_exec_wiki::wiki_mcp::WikiMcp>(qel_exec_wiki::wiki_mcp::WikiMcpDeps{
          shell.db, shell.clock, shell.random,
          qel_exec_wiki::wiki_mcp::contribution_submitter({shell.contributions, outbound, shell.blocking})}));
  register_reports_mcp(shell);
  RouterState router{inputs.runtime.block_on(register_ipc_handlers(shell))};
  // Once the set-up's own uses of the store are done: it never waits for the read.
  shell.mapping_read = MappingRead::start(shell.blocking, shell.db, shell.mapping_text);
  // A crash of an earlier run is reported masked as this run's logs and
  // answers are; the mapping's mask read for it is the one the bridge keeps.
  if (const auto crash = inputs.crash_client.lock(); crash && crash->has_crash_files()) {
    namespace crash_masking = qel_exec_core::anonymizer::crash_masking;
    inputs.runtime.block_on(shell.mapping_read->wait());
    crash->send_crash_files(
        inputs.runtime.block_on(crash_masking::load_known_values(*shell.secrets, *shell.db, *shell.mapping_text)));
  }
  log::info(kSetupTarget, "set-up complete; the IPC router is live");
  return SetupOutcome{std::move(shell), std::move(router)};
}

}  // namespace qel_desktop
