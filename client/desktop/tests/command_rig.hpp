// The pieces of a CommandContext that need no test framework: a window that
// only records what it is asked, a transport whose every connect is refused,
// and the shell state over an in-memory client database and a secret store
// in the given folder. The command tests and the commands' fuzz target share them.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qel_desktop/bridge/session_tables.hpp"
#include "qel_desktop/commands/dispatcher.hpp"
#include "qel_desktop/session_plug.hpp"
#include "qel_desktop/session_start.hpp"
#include "qel_desktop/window_event_sink.hpp"
#include "qel_exec_core/db/migrate.hpp"
#include "qel_executor/commands/confirmation.hpp"
#include "qel_keyring/machine.hpp"

namespace qel_desktop::testing {

class RecordingWindow final : public qel_web_view::Shell {
 public:
  std::string_view platform() const override { return "test-bridge"; }
  void emit(std::string_view, std::string) override {}
  std::expected<bool, std::string> is_visible(std::string_view) override { return true; }
  std::expected<void, std::string> unminimize(std::string_view) override { return {}; }
  std::expected<void, std::string> show(std::string_view) override { return {}; }
  std::expected<void, std::string> focus(std::string_view) override { return {}; }
  std::expected<void, std::string> open_folder(const std::string& path) override {
    std::lock_guard lock(mutex);
    opened.push_back(path);
    return {};
  }
  std::expected<void, std::string> open_url(const std::string&) override { return {}; }
  void exit(int) override {}
  int run(qel_web_view::ShellHooks) override { return 0; }

  std::mutex mutex;
  std::vector<std::string> opened;
};

// A transport whose every connect is refused as a wrong key.
class RefusingTransport final : public qel_exec_proto::Transport {
 public:
  explicit RefusingTransport(std::shared_ptr<std::atomic<int>> connects) : connects_(std::move(connects)) {}
  boost::asio::awaitable<std::expected<void, qel_exec_proto::WsConnectError>> connect(std::string, std::string) override {
    ++*connects_;
    co_return std::unexpected(qel_exec_proto::WsConnectError{qel_exec_proto::WsConnectError::AuthRejected{}});
  }
  boost::asio::awaitable<std::expected<void, qel_exec_proto::WsError>> send(qel_exec_proto::WsOutgoing) override {
    co_return std::unexpected(std::string("not connected"));
  }
  boost::asio::awaitable<std::expected<qel_exec_proto::WsIncoming, qel_exec_proto::WsError>> recv() override {
    co_return std::unexpected(std::string("not connected"));
  }
  boost::asio::awaitable<void> close() override { co_return; }

 private:
  std::shared_ptr<std::atomic<int>> connects_;
};

// Throws when the database does not open or migrate.
inline ShellState command_shell_state(const std::filesystem::path& root, Runtime& runtime, RecordingWindow& window) {
  auto handle = qel_exec_core::db::open_client_db(qel_exec_core::db::open_connection(":memory:").value()).value();
  if (auto migrated = qel_exec_core::db::migrate(handle.connection.get()); !migrated) {
    throw std::runtime_error("the client database did not migrate");
  }
  auto session = std::make_shared<SessionLink>(runtime.executor());
  auto tables = std::make_shared<bridge::SessionTables>();
  auto db = std::make_shared<qel_exec_core::db::SharedDbHandle>(std::move(handle));
  return ShellState{
      .secrets = std::make_shared<qel_keyring::MachineKeyringStore>(
          root / "secrets.dat", qel_keyring::MachineStoreOptions{.key_dir = root / "keys"}),
      .db = db,
      .masking_events = std::make_shared<qel_exec_core::anonymizer::mapping_events::MaskingEventRing>(200),
      .registry = std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>(),
      .session = session,
      .tables = tables,
      .outbox = std::make_shared<bridge::SessionOutbox>(session, tables, db),
      .gate = std::make_shared<qel_executor::commands::confirmation::UiConfirmationGate>(
          std::make_shared<bridge::window_events::WindowConfirmationEmitter>(shell_event_sink(window)),
          qel_executor::commands::confirmation::kDesktopTimeout),
      .events = shell_event_sink(window),
      .trace = std::make_shared<FrameTrace>(FrameTrace::create(50, [](auto) {})),
      .clock = qel_platform::system_clock(),
      .random = qel_platform::system_random(),
  };
}

// Sessions whose every connect is refused and counted.
inline std::shared_ptr<SessionStarter> refused_sessions(const ShellState& state, RecordingWindow& window,
                                                        Runtime& runtime, std::shared_ptr<std::atomic<int>> connects) {
  return std::make_shared<SessionStarter>(state, window, runtime, session_plug(), [connects, state] {
    auto deps = live_session_deps(state);
    deps.transport = std::make_shared<RefusingTransport>(connects);
    return deps;
  });
}

}  // namespace qel_desktop::testing
