/*
 * Starts the session loop on request, at most one at a time. ensure_started() reads the key,
 * checks the address, claims the session link, builds the plug and the client, and spawns the loop
 * on a strand. The claim is given back through loop_ended(), either when the loop returns or when
 * the client can't be created.
 */
#include "qel_desktop/session_start.hpp"

#include <boost/asio/strand.hpp>

#include "qel_desktop/bridge/bridge.hpp"
#include "qel_desktop/config.hpp"
#include "qel_exec_proto/ws_transport.hpp"
#include "qel_keyring/alias.hpp"
#include "qel_observability/log.hpp"

namespace qel_desktop {
namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel::ws";

// Gives the key or a text that begins with an error code. A missing entry means the user has to
// log in and isn't logged here; an unreadable store and other failures are logged as warnings and
// get the internal code.
std::expected<std::string, std::string> read_access_key(qel_keyring::SecretStore& store) {
  auto key = store.get(qel_keyring::service_name("default", "api-key"), "primary");
  if (key) return std::move(*key);
  const auto& error = key.error();
  if (error.is<qel_keyring::KeyringError::NotFound>())
    return std::unexpected(std::string("QEL_E_AUTH_INVALID: api_key not found in keyring; user must log in first"));
  const auto text = qel_keyring::error_display(error);
  if (error.is<qel_keyring::KeyringError::StoreUnreadable>()) {
    log::warn(kTarget, "ws_runtime: secret store is unreadable", {{"error", text}});
    return std::unexpected("QEL_E_INTERNAL: secret store unreadable, delete the file and log in again: " + text);
  }
  log::warn(kTarget, "ws_runtime: keyring read failed", {{"error", text}});
  return std::unexpected("QEL_E_INTERNAL: keyring read failed: " + text);
}

// The client and the plug are taken by value so that they live in this coroutine's frame as long
// as the loop does. The link is freed only after the loop has returned, which lets a later
// ensure_started() run a new one.
boost::asio::awaitable<void> run_loop(qel_exec_proto::WsClient client, SessionPlug plug,
                                      std::shared_ptr<SessionLink> link) {
  co_await bridge::run_session_loop(std::move(client), plug.handler);
  link->loop_ended();
}

}  // namespace

// The contributions gate in front of the bridge's hooks and handler; the
// client's address comes from the session address.
SessionPlug SessionStarter::with_contributions(SessionPlug plug, std::string_view ws_url, const std::string& key) const {
  namespace contributions = qel_exec_wiki::contributions_http;
  auto configuration = contributions::build_contributions_context(state_.secrets, {}, ws_url, key,
                                                                  contributions::ClientSettings{state_.blocking});
  auto session = qel_exec_wiki::contributions_session::configure(state_.contributions, std::move(configuration),
                                                                 std::move(plug.hooks), std::move(plug.handler));
  // One object serves as both handler and hooks, so it sees the frames and the connection's events
  // and stands before the bridge's own pair, which was moved into it.
  return SessionPlug{session, session};
}

// With this backoff the delays grow from 1 to 2, 4, 8 and 16 seconds and then stay at 30, since 32
// would pass the maximum; jitter comes on top.
qel_exec_proto::WsClientConfig session_config(std::string url, std::string api_key) {
  return qel_exec_proto::WsClientConfig{
      .url = std::move(url),
      .api_key = std::move(api_key),
      .client_role = "ui_executor",
      .client_version = std::string(kComponentRelease),
      .protocol_version = "0.1",
      .heartbeat_interval = std::chrono::seconds(15),
      .backoff = {.factor = 2.0, .initial_delay = std::chrono::seconds(1), .max_delay = std::chrono::seconds(30)},
  };
}

// Each call makes a new transport and timer, while the clock and the random source are those of
// the shell state.
qel_exec_proto::WsClientDeps live_session_deps(const ShellState& state) {
  return qel_exec_proto::WsClientDeps{
      .transport = std::make_shared<qel_exec_proto::WsTransport>(),
      .timer = std::make_shared<qel_exec_proto::SteadyTimer>(),
      .clock = state.clock,
      .random = state.random,
      .jitter = qel_exec_proto::seeded_jitter(*state.random),
  };
}

SessionStarter::SessionStarter(ShellState state, qel_web_view::Shell& window, Runtime& runtime,
                               SessionPlugFactory plug, TransportFactory deps, std::optional<std::string> service_url)
    : state_(std::move(state)),
      window_(window),
      runtime_(runtime),
      plug_(std::move(plug)),
      deps_(std::move(deps)),
      service_url_(std::move(service_url)) {}

// g++ 12 takes the frame that Asio's recycling allocator gives this
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<std::expected<void, std::string>> SessionStarter::ensure_started(std::string ws_url) {
  // The key and the address are checked before the link is claimed, so these early returns have
  // nothing to give back.
  auto key = read_access_key(*state_.secrets);
  if (!key) co_return std::unexpected(std::move(key.error()));
  // A service address given at construction wins over the one the page asked for, and it passes
  // the same check.
  if (service_url_) ws_url = *service_url_;
  // The key goes in the hello: never in clear beyond this machine.
  if (auto checked = qel_exec_proto::check_service_url(ws_url); !checked)
    co_return std::unexpected("QEL_E_INVALID_ARGS: " + checked.error());

  // From here on the link counts as running. A path that leaves without spawning the loop has to
  // call loop_ended(), or later calls would find a loop that doesn't exist.
  auto receiver = state_.session->take_for_start();
  if (!receiver) {
    log::info(kTarget, "ws_runtime: ensure_started called again — loop already running");
    // A page that asks again has been loaded anew: it learns the state of
    // the session that runs.
    if (state_.ws_status) state_.ws_status->resend_ws_status();
    // A repeated call is a success for the page, not an error.
    co_return std::expected<void, std::string>{};
  }
  log::info(kTarget, "ws_runtime: spawning WsClient::run",
            {{"url", ws_url.empty() ? "<empty server URL>" : "<configured server URL>"}});

  auto plug = plug_(SessionPlugInputs{window_, runtime_.executor(), state_,
                                      qel_exec_launcher::local_mcp_launcher::launcher::new_launcher(state_.registry, state_.secrets)});
  // This has to come before the client is created: the next statement moves both the address and
  // the key away.
  if (state_.contributions) plug = with_contributions(std::move(plug), ws_url, *key);
  auto client = qel_exec_proto::WsClient::create(session_config(std::move(ws_url), std::move(*key)),
                                                 std::move(receiver), deps_());
  if (!client) {
    // The receiver went into the failed create, so the next attempt makes a new channel in
    // take_for_start().
    state_.session->loop_ended();
    co_return std::unexpected("QEL_E_INTERNAL: " + client.error());
  }
  // The hooks are passed as a copy because the whole plug is moved into run_loop below, which
  // needs its handler.
  auto configured = std::move(*client).with_hooks(plug.hooks);
  // The transport wants handlers that never run at the same time.
  boost::asio::co_spawn(boost::asio::make_strand(runtime_.executor()),
                        run_loop(std::move(configured), std::move(plug), state_.session), boost::asio::detached);
  co_return std::expected<void, std::string>{};
}
#pragma GCC diagnostic pop

}  // namespace qel_desktop
