/*
 * Keeps a WebSocket client connected by looping over connect, session and backoff delay, and
 * returns in two cases: the server rejects the key, or the caller's outbound channel closes. Other
 * connect failures and session ends lead to another attempt after a delay. The resume table and
 * the outbound receiver live in the client, so they carry over from one session to the next.
 * Connection events go to the log and, when set, to the hooks, with error texts passed through
 * redact_connect_error first.
 */
#include <limits>

#include "qel_exec_proto/ws_client.hpp"
#include "qel_exec_proto/ws_transport.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_proto {
namespace {

namespace log = qel_observability;
constexpr std::string_view ws_client_target = "qel::ws";

// The address never reaches the log, only whether one is configured.
std::string_view url_marker(const WsClientConfig& config) {
  return config.url.empty() ? "<empty server URL>" : "<configured server URL>";
}

// Stays at the maximum instead of wrapping to 0, which would make a long run of failures look like
// the first attempt again and restart the backoff.
std::uint32_t saturating_increment(std::uint32_t n) {
  return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1;
}

std::string end_reason(const SessionEnd& end) {
  if (const auto* ended = std::get_if<SessionEnd::Ended>(&end.value)) return ended->reason;
  return "outbound channel closed";
}

}  // namespace

std::string WsClientError::text() const {
  if (kind_ == Kind::Codec && envelope_) return "codec error: " + envelope_->text();
  return "authentication rejected by server (HTTP 401)";
}

WsClient::WsClient(WsClientConfig config, std::optional<OutboundReceiver> outbound, WsClientDeps deps)
    : config_(std::move(config)),
      resume_table_(std::make_shared<ResumeTable>()),
      outbound_(std::move(outbound)),
      deps_(std::move(deps)) {}

std::expected<WsClient, std::string> WsClient::create(WsClientConfig config, std::optional<OutboundReceiver> outbound,
                                                      WsClientDeps deps) {
  // A zero period would make the heartbeat fire without pause.
  if (config.heartbeat_interval <= std::chrono::nanoseconds::zero()) {
    return std::unexpected(std::string("heartbeat_interval must be greater than zero"));
  }
  return WsClient(std::move(config), std::move(outbound), std::move(deps));
}

// Consumes the client, so it is called on a temporary or a moved one; while no hooks are set,
// run() sees a null pointer and skips the notifications.
WsClient WsClient::with_hooks(std::shared_ptr<WsHooks> hooks) && {
  hooks_ = std::move(hooks);
  return std::move(*this);
}

// Takes the client and handler by value so that the coroutine frame owns them across suspensions;
// the references below and those in SessionInputs point into that frame or to objects reached
// through it. The handler must not be null, since it is dereferenced for each session.
boost::asio::awaitable<std::expected<void, WsClientError>> WsClient::run(WsClient client,
                                                                         std::shared_ptr<WsInboundHandler> handler) {
  const WsClientConfig& config = client.config_;
  WsClientDeps& deps = client.deps_;
  Transport& transport = *deps.transport;
  WsHooks* hooks = client.hooks_.get();
  const Backoff policy = config.backoff;
  std::uint32_t attempts = 0;

  for (;;) {
    const std::uint32_t attempt_n = saturating_increment(attempts);
    log::info(ws_client_target, "ws.connect.attempt", {{"url", url_marker(config)}, {"attempt_n", attempt_n}});
    // Copies, because connect takes its strings by move and the config is needed again on the next
    // attempt.
    std::string url = config.url;
    std::string key = config.api_key;
    auto connected = co_await transport.connect(std::move(url), std::move(key));

    if (!connected && std::holds_alternative<WsConnectError::AuthRejected>(connected.error().value)) {
      log::error(ws_client_target, "ws.connect.failed",
                 {{"url", url_marker(config)}, {"attempt_n", attempt_n}, {"error", "auth_rejected"}});
      if (hooks) co_await hooks->on_auth_rejected();
      co_return std::unexpected(WsClientError::auth_rejected());
    }

    if (!connected) {
      const std::string error =
          redact_connect_error(config.api_key, std::get<WsConnectError::Failed>(connected.error().value).text);
      log::warn(ws_client_target, "ws.connect.failed", {{"attempt_n", attempt_n}, {"error", error}});
      if (hooks) {
        std::string told = error;
        co_await hooks->on_disconnected(std::move(told));
      }
    } else {
      log::info(ws_client_target, "ws.connect.success", {{"url", url_marker(config)}, {"attempt_n", attempt_n}, {"resume", false}});
      if (hooks) co_await hooks->on_connected();
      const SessionInputs inputs{
          .config = config,
          .transport = transport,
          .resume_table = *client.resume_table_,
          .outbound = client.outbound_ ? &*client.outbound_ : nullptr,
          .handler = *handler,
          .hooks = hooks,
          .timer = *deps.timer,
          .clock = *deps.clock,
          .random = *deps.random,
      };
      const SessionEnd end = co_await run_session(inputs);
      const std::string reason = redact_connect_error(config.api_key, end_reason(end));
      if (hooks) {
        std::string told = reason;
        co_await hooks->on_disconnected(std::move(told));
      }
      co_await transport.close();
      const auto* ended = std::get_if<SessionEnd::Ended>(&end.value);
      if (!ended) {
        log::info(ws_client_target, "outbound channel closed by caller; exiting run loop");
        co_return std::expected<void, WsClientError>{};
      }
      // Only a session that received text resets the count; a connection that opens and drops
      // without any keeps it climbing.
      if (ended->received_text) attempts = 0;
      log::warn(ws_client_target, "ws session ended; reconnecting", {{"reason", reason}});
    }

    // The delay uses the count before this failure: after a first and a second failure in a row
    // backoff_delay gets 0 and then 1, while the log says 1 and 2.
    const auto delay = backoff_delay(policy, attempts, unit_interval(deps.jitter->next_u64()));
    attempts = saturating_increment(attempts);
    log::info(ws_client_target, "ws reconnect scheduled",
              {{"attempt", attempts},
               {"backoff_ms", static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count())}});
    co_await deps.timer->sleep_for(delay);
  }
}

}  // namespace qel_exec_proto
