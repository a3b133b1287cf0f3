// The window's command vocabulary: every IPC message type the executor
// serves, registered once on a new router before the window can send.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "qel_exec_core/anonymizer/mapping_events.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_launcher/autodetect/mcp/probe.hpp"
#include "qel_exec_launcher/autodetect/service.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_exec_proto/ipc.hpp"
#include "qel_exec_proto/ws_sender.hpp"
#include "qel_executor/collector/install/install.hpp"
#include "qel_executor/collector/status/db_series.hpp"
#include "qel_executor/collector/update/store_holder.hpp"
#include "qel_executor/collector/update/update.hpp"
#include "qel_exec_wiki/contributions_session.hpp"
#include "qel_executor/commands/confirmation.hpp"
#include "qel_keyring/secret_store.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"
#include "qel_platform/scheduler.hpp"

namespace qel_executor::commands {

// The window's own contributions: the process's gate, and the pool on which
// the contributor pseudonym is read from the secret store.
struct ContributionsCommands {
  std::shared_ptr<qel_exec_wiki::contributions_session::ContributionsState> state;
  boost::asio::any_io_executor blocking;
};

// The shared objects the handlers take what they need from. Every member is
// a shared handle; the handlers keep their own references.
struct CommandContext {
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  qel_keyring::SecretStoreHandle secrets;
  std::shared_ptr<qel_exec_proto::WsSender> sender;
  // UiConfirmationGate in the desktop program, DenyAllGate in the executor.
  std::shared_ptr<confirmation::ConfirmationGate> gate;
  qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher launcher;
  std::shared_ptr<qel_exec_core::anonymizer::mapping_events::MaskingEventRing> mapping_events;
  // Shares the gate's table of pending confirmations; registered as given.
  std::shared_ptr<const qel_exec_proto::IpcHandler> confirmation_handler;
  // The five auto-detection types are registered only with the service.
  std::optional<qel_exec_launcher::autodetect::AutodetectService> autodetect;
  // Time stamps of envelopes, rows and confirmations, and measured durations.
  std::shared_ptr<qel_platform::Clock> clock = qel_platform::system_clock();
  // Message ids and request ids.
  std::shared_ptr<qel_platform::Random> random = qel_platform::system_random();
  // The collector commands: the metrics store they share (none when it did
  // not open), the scheduler of the collector task and where its program
  // comes from and goes to, the pacing of the hand-off waits, the pool for
  // blocking work (a thread of its own per command when none), and the
  // verdict on the DB series (the collector's reading of the profile when
  // none is given).
  std::shared_ptr<::qel_executor::collector::update::SharedStore> metrics;
  // The store the report and metrics commands read as each call finds it,
  // a refused one looked at again once it changed; none when it did not open.
  std::shared_ptr<::qel_executor::collector::update::StoreHolder> metrics_holder;
  std::shared_ptr<qel_platform::scheduler::Scheduler> scheduler = qel_platform::scheduler::system_scheduler();
  ::qel_executor::collector::install::Places collector_places = ::qel_executor::collector::install::process_places();
  ::qel_executor::collector::update::Pacing pacing = ::qel_executor::collector::update::system_pacing();
  boost::asio::any_io_executor blocking;
  ::qel_executor::collector::status::DbSeriesCheck db_series;
  // Makes the one-shot probe of a call limit for the access checks, the
  // DBMS password check, the ODBC driver list and the infobase list
  // refresh; none: the catalogue's servers, timed by the launcher's timer.
  std::function<std::shared_ptr<const qel_exec_launcher::autodetect::mcp::McpProbe>(std::chrono::nanoseconds)> probes;
  // The list and retract of the user's contributions are registered only with it.
  std::optional<ContributionsCommands> contributions;
};

// The router with the whole table, in its fixed order; the infobase
// administrator adoption runs between qel/profile.set_infobase_db and
// qel/profile.set_default_access. It cannot fail: a failed adoption is only
// logged.
boost::asio::awaitable<std::shared_ptr<qel_exec_proto::IpcRouter>> register_handlers(CommandContext context);

}  // namespace qel_executor::commands
