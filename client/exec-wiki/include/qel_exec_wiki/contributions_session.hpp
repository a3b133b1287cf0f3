// The gate of contributions: they are possible only while the session with
// the assistant service has been greeted, i.e. a well-formed `welcome` has
// answered this program's `hello`. Every new connection, reconnect, key
// rejection or fatal `error` closes it again.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "qel_base/uuid.hpp"
#include "qel_exec_core/db/change_signal.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_proto/connection.hpp"
#include "qel_exec_proto/ipc.hpp"
#include "qel_exec_wiki/contributions_http.hpp"
#include "qel_exec_wiki/wiki/error.hpp"

namespace qel_exec_wiki::contributions_session {

using contributions_http::ContributionsContext;

// One per process, shared by the session, `1d-evid`, the window commands
// and the upload worker.
class ContributionsState {
 public:
  // Replaces the published context; wakes the waiter when presence changes.
  void publish(std::optional<ContributionsContext> context);
  std::optional<ContributionsContext> current() const;
  bool available() const { return available_.load(); }
  // Raised on every change of `available`.
  qel_exec_core::db::ChangeSignal& availability_changed() { return changed_; }

 private:
  std::mutex update_;
  mutable std::shared_mutex current_mutex_;
  std::optional<ContributionsContext> current_;
  std::atomic<bool> available_{false};
  qel_exec_core::db::ChangeSignal changed_;
};

// The client's hooks and inbound handler in front of the bridge's.
class ContributionsSession final : public qel_exec_proto::WsHooks, public qel_exec_proto::WsInboundHandler {
 public:
  ContributionsSession(std::optional<ContributionsContext> configured, std::shared_ptr<ContributionsState> state,
                       std::shared_ptr<qel_exec_proto::WsHooks> inner,
                       std::shared_ptr<qel_exec_proto::WsInboundHandler> inbound);

  boost::asio::awaitable<void> on_connected() override;
  boost::asio::awaitable<void> on_disconnected(std::string reason) override;
  boost::asio::awaitable<void> on_auth_rejected() override;
  boost::asio::awaitable<void> on_frame_sent(qel_exec_proto::FrameMeta meta) override;
  boost::asio::awaitable<void> on_frame_received(qel_exec_proto::FrameMeta meta) override;

  // on_server_message, then the bridge's handler.
  boost::asio::awaitable<std::expected<void, qel_exec_proto::WsHandlerError>> handle(
      qel_exec_proto::Envelope envelope) override;
  // The bridge's, which answers a frame too heavy to decode from its text.
  boost::asio::awaitable<bool> answer_undecoded(const std::string& text) override;

  void on_server_message(const qel_exec_proto::Envelope& envelope);
  void disable_until_welcome();

 private:
  struct Hello {
    bool pending = false;
    qel_base::Uuid msg_id;
    qel_base::Uuid trace_id;
  };

  std::optional<ContributionsContext> configured_;
  std::shared_ptr<ContributionsState> state_;
  std::shared_ptr<qel_exec_proto::WsHooks> inner_;  // may be null
  std::shared_ptr<qel_exec_proto::WsInboundHandler> inbound_;
  std::mutex hello_mutex_;
  Hello hello_;
};

// A welcome's payload as the gate accepts it.
bool is_welcome_payload(const nlohmann::json& payload);

// An invalid configuration logs "wiki contributions disabled: invalid
// configuration" and keeps contributions off for the whole run.
std::shared_ptr<ContributionsSession> configure(
    std::shared_ptr<ContributionsState> state,
    std::expected<ContributionsContext, contributions_http::ContributionsError> configuration,
    std::shared_ptr<qel_exec_proto::WsHooks> inner, std::shared_ptr<qel_exec_proto::WsInboundHandler> inbound);

// A copy of the published context with the committed profile's tenant;
// SubmitNotConfigured when none is published or the profile is not committed.
// Without a database the copy is returned as published.
boost::asio::awaitable<std::expected<ContributionsContext, wiki::WikiMcpError>> acquire_context(
    const ContributionsState& state, qel_exec_core::db::SharedDbHandle* db);

// The same, failing as HandlerFailed "wiki contributions not configured (no
// active server connection)" for the command's message type.
boost::asio::awaitable<std::expected<ContributionsContext, qel_exec_proto::IpcError>> acquire_context_for_command(
    const ContributionsState& state, qel_exec_core::db::SharedDbHandle& db, std::string type);

}  // namespace qel_exec_wiki::contributions_session
