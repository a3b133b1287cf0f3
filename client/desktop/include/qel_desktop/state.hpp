// The two state values the window commands read: ShellState (the stores and
// the session road) and RouterState (the IPC router of the executor).
#pragma once

#include <memory>

#include "qel_desktop/frame_trace.hpp"
#include "qel_desktop/mapping_read.hpp"
#include "qel_desktop/session_link.hpp"
#include "qel_exec_core/anonymizer/mapping_events.hpp"
#include "qel_exec_core/anonymizer/mapping_text_mask.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_core/tool_invoke_registry.hpp"
#include "qel_exec_proto/ipc.hpp"
#include "qel_exec_wiki/contributions_session.hpp"
#include "qel_executor/collector/update/store_holder.hpp"
#include "qel_executor/collector/update/update.hpp"
#include "qel_keyring/secret_store.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"

namespace qel_desktop::bridge {
class SessionTables;
class WindowEventSink;
namespace window_events {
class StatusKeepingSink;
}
}
namespace qel_executor::commands::confirmation {
class UiConfirmationGate;
}

namespace qel_desktop {

struct ShellState {
  qel_keyring::SecretStoreHandle secrets;
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  std::shared_ptr<qel_exec_core::anonymizer::mapping_events::MaskingEventRing> masking_events;
  std::shared_ptr<qel_exec_core::tool_invoke::ToolRegistry> registry;
  // The start slot and queue of the session, and the outbox over it that
  // notes each conversation's infobase before it is sent.
  std::shared_ptr<SessionLink> session;
  std::shared_ptr<bridge::SessionTables> tables;
  std::shared_ptr<qel_exec_proto::WsSender> outbox;
  // Asks the user in the window before a destructive tool runs.
  std::shared_ptr<qel_executor::commands::confirmation::UiConfirmationGate> gate;
  std::shared_ptr<bridge::WindowEventSink> events;
  // The same sink as `events` where it keeps the connection status; none in
  // set-ups that do not.
  std::shared_ptr<bridge::window_events::StatusKeepingSink> ws_status;
  std::shared_ptr<FrameTrace> trace;
  // The metrics store the window's commands read; none when it did not open.
  std::shared_ptr<qel_executor::collector::update::SharedStore> metrics;
  // The store as each call of the report and metrics readers finds it;
  // none when it did not open.
  std::shared_ptr<qel_executor::collector::update::StoreHolder> metrics_holder;
  std::shared_ptr<qel_platform::Clock> clock;
  std::shared_ptr<qel_platform::Random> random;
  // The gate of contributions to the shared knowledge base; none in set-ups
  // without sharing.
  std::shared_ptr<qel_exec_wiki::contributions_session::ContributionsState> contributions;
  // The pool for blocking work (secret store, remasker builds).
  boost::asio::any_io_executor blocking;
  // The mapping's mask, read at start where a crash file waits and then by
  // every tool call of the session's bridge: one build, not one each.
  std::shared_ptr<qel_exec_core::anonymizer::mapping_text_mask::MappingTextCache> mapping_text =
      std::make_shared<qel_exec_core::anonymizer::mapping_text_mask::MappingTextCache>();
  // The read of the stored mapping begun at start; none in set-ups without one.
  std::shared_ptr<MappingRead> mapping_read;
};

struct RouterState {
  std::shared_ptr<const qel_exec_proto::IpcRouter> router;
};

}  // namespace qel_desktop
