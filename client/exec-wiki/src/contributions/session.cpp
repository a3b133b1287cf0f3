/*
 * Makes the contributions context available only once the server has answered this connection's
 * hello with a matching welcome. The session sits between the socket and the inner hooks and
 * inbound handler: it notes the ids of a sent hello, checks incoming envelopes against them, and
 * passes the traffic on. Connecting, disconnecting, a rejected login or a fatal error withdraws
 * the context until the next exchange. Commands take a copy through acquire_context, which can put
 * in the tenant of the committed profile. Locks are taken in the order hello_mutex_, update_,
 * current_mutex_.
 */
#include "qel_base/rfc3339.hpp"
#include "qel_exec_core/profile_mcp/snapshot.hpp"
#include "qel_exec_wiki/contributions_session.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_wiki::contributions_session {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
constexpr std::string_view kTarget = "qel::contributions";
constexpr std::string_view kNotConfigured = "wiki contributions not configured (no active server connection)";

bool non_empty_string(const nlohmann::json& payload, const char* name) {
  const auto it = payload.find(name);
  return it != payload.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

}  // namespace

// update_ covers the whole change, so two publishers cannot leave current_ from one and available_
// from the other. current_mutex_ is held just for the assignment, which keeps readers waiting as
// little as possible.
void ContributionsState::publish(std::optional<ContributionsContext> context) {
  const std::lock_guard update(update_);
  const bool present = context.has_value();
  {
    const std::unique_lock write(current_mutex_);
    current_ = std::move(context);
  }
  // exchange returns the old flag, so a waiter is woken only when availability flips. Replacing
  // one context with another, or none with none, wakes nobody.
  if (available_.exchange(present) != present) changed_.notify_one();
}

// Returns a copy made under the shared lock; a later publish does not alter what the caller holds.
std::optional<ContributionsContext> ContributionsState::current() const {
  const std::shared_lock read(current_mutex_);
  return current_;
}

// Checks the form of the payload only; matching it to a hello is up to on_server_message. Fields
// not named here are ignored.
bool is_welcome_payload(const nlohmann::json& payload) {
  if (!payload.is_object()) return false;
  if (!non_empty_string(payload, "server_version") || !non_empty_string(payload, "protocol_version")) return false;
  const auto time = payload.find("server_time");
  if (time == payload.end() || !time->is_string() || !qel_base::rfc3339::parse(time->get_ref<const std::string&>()))
    return false;
  const auto features = payload.find("features");
  // The array may be empty, but each entry it has must be a string.
  if (features == payload.end() || !features->is_array()) return false;
  for (const auto& feature : *features) {
    if (!feature.is_string()) return false;
  }
  return true;
}

ContributionsSession::ContributionsSession(std::optional<ContributionsContext> configured,
                                           std::shared_ptr<ContributionsState> state,
                                           std::shared_ptr<qel_exec_proto::WsHooks> inner,
                                           std::shared_ptr<qel_exec_proto::WsInboundHandler> inbound)
    : configured_(std::move(configured)),
      state_(std::move(state)),
      inner_(std::move(inner)),
      inbound_(std::move(inbound)) {}

// Clearing pending makes a late welcome to an earlier hello useless; a new hello must be sent
// first. Publishing under the same lock keeps a welcome being handled at that moment from
// restoring the context just after it was withdrawn.
void ContributionsSession::disable_until_welcome() {
  const std::lock_guard lock(hello_mutex_);
  hello_.pending = false;
  state_->publish(std::nullopt);
}

void ContributionsSession::on_server_message(const qel_exec_proto::Envelope& envelope) {
  if (envelope.type == "error") {
    const auto& payload = envelope.payload;
    if (payload.is_object()) {
      const auto fatal = payload.find("fatal");
      // Only the boolean true counts; an error with "fatal" missing, or given as a string or
      // number, leaves the context in place.
      if (fatal != payload.end() && fatal->is_boolean() && fatal->get<bool>()) disable_until_welcome();
    }
    return;
  }
  // A welcome that belongs to a session, or whose payload is malformed, is ignored here and leaves
  // the pending hello waiting.
  if (envelope.type != "welcome" || envelope.session_id || !is_welcome_payload(envelope.payload)) return;
  const std::lock_guard lock(hello_mutex_);
  // Both the message id and the trace id must match the last hello, so an answer meant for another
  // one cannot enable contributions.
  if (!hello_.pending || !envelope.in_reply_to || *envelope.in_reply_to != hello_.msg_id ||
      envelope.trace_id != hello_.trace_id) {
    return;
  }
  // One hello accepts one welcome; a repeat finds nothing pending.
  hello_.pending = false;
  // Without a valid configuration the handshake still completes, but nothing is published.
  if (configured_) state_->publish(configured_);
}

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<void> ContributionsSession::on_connected() {
  // The context is withdrawn before the inner hook runs, so the hook already finds it gone. The
  // next two hooks keep the same order.
  disable_until_welcome();
  if (inner_) co_await inner_->on_connected();
}

asio::awaitable<void> ContributionsSession::on_disconnected(std::string reason) {
  disable_until_welcome();
  if (inner_) co_await inner_->on_disconnected(std::move(reason));
}

asio::awaitable<void> ContributionsSession::on_auth_rejected() {
  disable_until_welcome();
  if (inner_) co_await inner_->on_auth_rejected();
}

asio::awaitable<void> ContributionsSession::on_frame_sent(qel_exec_proto::FrameMeta meta) {
  if (meta.type == "hello") {
    // The lock ends with this block, before the co_await below: a mutex must not be held across a
    // suspension, after which the coroutine may resume on another thread.
    const std::lock_guard lock(hello_mutex_);
    // A hello without both ids could not be matched to its answer, so it also cancels any earlier
    // one still waiting.
    hello_.pending = meta.msg_id.has_value() && meta.trace_id.has_value();
    if (hello_.pending) {
      hello_.msg_id = *meta.msg_id;
      hello_.trace_id = *meta.trace_id;
    }
  }
  if (inner_) co_await inner_->on_frame_sent(std::move(meta));
}

asio::awaitable<void> ContributionsSession::on_frame_received(qel_exec_proto::FrameMeta meta) {
  if (inner_) co_await inner_->on_frame_received(std::move(meta));
}

asio::awaitable<std::expected<void, qel_exec_proto::WsHandlerError>> ContributionsSession::handle(
    qel_exec_proto::Envelope envelope) {
  // Runs before the envelope is moved away, and lets the inbound handler see the updated state.
  // Every envelope is forwarded, whatever this check made of it.
  on_server_message(envelope);
  // inbound_ is used without a null check and so must be set, while inner_ may be null.
  co_return co_await inbound_->handle(std::move(envelope));
}

asio::awaitable<bool> ContributionsSession::answer_undecoded(const std::string& text) {
  const bool answered = co_await inbound_->answer_undecoded(text);
  co_return answered;
}

namespace {

// The committed profile's tenant, or none (a failed read is logged).
asio::awaitable<std::optional<std::string>> committed_tenant(qel_exec_core::db::SharedDbHandle& db) {
  auto snapshot = co_await qel_exec_core::profile_mcp::read_snapshot(db);
  if (!snapshot) {
    log::warn(kTarget, "wiki profile unavailable; contributions disabled");
    co_return std::nullopt;
  }
  // A missing profile or one not yet committed gives none without a log line, unlike a failed
  // read.
  if (!snapshot->profile || snapshot->commit_state != qel_exec_core::profile_mcp::kCommitted) co_return std::nullopt;
  co_return snapshot->profile->tenant_id;
}

}  // namespace

// Gives the caller its own context, or submit_not_configured if nothing is published or no
// committed tenant is found.
asio::awaitable<std::expected<ContributionsContext, wiki::WikiMcpError>> acquire_context(
    const ContributionsState& state, qel_exec_core::db::SharedDbHandle* db) {
  auto context = state.current();
  if (!context) co_return std::unexpected(wiki::WikiMcpError::submit_not_configured());
  // With no database the context keeps the tenant it was configured with.
  if (db == nullptr) co_return std::move(*context);
  auto tenant = co_await committed_tenant(*db);
  if (!tenant) co_return std::unexpected(wiki::WikiMcpError::submit_not_configured());
  // Changes only the local copy; the published context keeps its own tenant.
  context->tenant_id = std::move(*tenant);
  co_return std::move(*context);
}

// The database is a reference here, so the committed tenant is always required. Any failure turns
// into one handler error with fixed text under the given command type.
asio::awaitable<std::expected<ContributionsContext, qel_exec_proto::IpcError>> acquire_context_for_command(
    const ContributionsState& state, qel_exec_core::db::SharedDbHandle& db, std::string type) {
  auto context = co_await acquire_context(state, &db);
  if (!context) co_return std::unexpected(qel_exec_proto::IpcError::handler_failed(std::move(type), std::string(kNotConfigured)));
  co_return std::move(*context);
}

#pragma GCC diagnostic pop

// Returns a session even when the configuration is bad, so the hooks and the inbound handler keep
// working; only contributions stay off.
std::shared_ptr<ContributionsSession> configure(
    std::shared_ptr<ContributionsState> state,
    std::expected<ContributionsContext, contributions_http::ContributionsError> configuration,
    std::shared_ptr<qel_exec_proto::WsHooks> inner, std::shared_ptr<qel_exec_proto::WsInboundHandler> inbound) {
  std::optional<ContributionsContext> configured;
  if (configuration) {
    configured = std::move(*configuration);
  } else {
    log::warn(kTarget, "wiki contributions disabled: invalid configuration");
    // Clears whatever was published before. This must come before state is moved into the session
    // below.
    state->publish(std::nullopt);
  }
  return std::make_shared<ContributionsSession>(std::move(configured), std::move(state), std::move(inner),
                                                std::move(inbound));
}

}  // namespace qel_exec_wiki::contributions_session
