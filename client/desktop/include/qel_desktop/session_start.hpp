// Starting the session with the assistant service from the window: the
// access key from the secret store, the client's fixed settings, and the
// receiver that the session bridge plugs in.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "qel_desktop/runtime.hpp"
#include "qel_desktop/state.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_exec_proto/ws_client.hpp"
#include "qel_web_view/shell.hpp"

namespace qel_desktop {

// What one session loop gets from the program.
struct SessionPlugInputs {
  qel_web_view::Shell& window;
  boost::asio::any_io_executor executor;  // where the bridge's work runs
  const ShellState& state;
  qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher launcher;
};

// The receiver of the service's envelopes and the client's hooks.
struct SessionPlug {
  std::shared_ptr<qel_exec_proto::WsInboundHandler> handler;
  std::shared_ptr<qel_exec_proto::WsHooks> hooks;  // may be null
};

using SessionPlugFactory = std::function<SessionPlug(const SessionPlugInputs&)>;

// The settings the session client runs with.
qel_exec_proto::WsClientConfig session_config(std::string url, std::string api_key);

class SessionStarter {
 public:
  // `transport` makes the connection of each loop; tests pass fakes.
  using TransportFactory = std::function<qel_exec_proto::WsClientDeps()>;

  // With `service_url` every start connects there, whatever address the page names.
  SessionStarter(ShellState state, qel_web_view::Shell& window, Runtime& runtime, SessionPlugFactory plug,
                 TransportFactory deps, std::optional<std::string> service_url = std::nullopt);

  // Null once the loop is started or already running; the rejection texts
  // carry their QEL_E_ code first.
  boost::asio::awaitable<std::expected<void, std::string>> ensure_started(std::string ws_url);

 private:
  SessionPlug with_contributions(SessionPlug plug, std::string_view ws_url, const std::string& key) const;

  ShellState state_;
  qel_web_view::Shell& window_;
  Runtime& runtime_;
  SessionPlugFactory plug_;
  TransportFactory deps_;
  std::optional<std::string> service_url_;
};

// The real connection, timers and randomness of the program.
qel_exec_proto::WsClientDeps live_session_deps(const ShellState& state);

}  // namespace qel_desktop
