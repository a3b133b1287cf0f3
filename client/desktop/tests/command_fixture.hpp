// A CommandContext over an in-memory client database, a secret store in a
// temporary folder and a window that only records what it is asked.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>

#include "qel_desktop/commands/dispatcher.hpp"
#include "qel_desktop/session_plug.hpp"
#include "qel_desktop/session_start.hpp"
#include "qel_desktop/bridge/session_tables.hpp"
#include "qel_desktop/setup.hpp"
#include "qel_desktop/window_event_sink.hpp"
#include "qel_executor/commands/confirmation.hpp"
#include "qel_exec_core/db/migrate.hpp"
#include "qel_keyring/machine.hpp"

namespace qel_desktop::testing {

namespace fs = std::filesystem;
using qel_base::json::Value;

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

class CommandFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("qel-desktop-commands-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_ / "keys");
    ::setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
    auto connection = qel_exec_core::db::open_connection(":memory:");
    ASSERT_TRUE(connection);
    auto handle = qel_exec_core::db::open_client_db(std::move(*connection));
    ASSERT_TRUE(handle);
    ASSERT_TRUE(qel_exec_core::db::migrate(handle->connection.get()));
    auto session = std::make_shared<SessionLink>(runtime_.executor());
    auto tables = std::make_shared<bridge::SessionTables>();
    state_ = ShellState{
        .secrets = std::make_shared<qel_keyring::MachineKeyringStore>(
            root_ / "secrets.dat", qel_keyring::MachineStoreOptions{.key_dir = root_ / "keys"}),
        .db = std::make_shared<qel_exec_core::db::SharedDbHandle>(std::move(*handle)),
        .masking_events = std::make_shared<qel_exec_core::anonymizer::mapping_events::MaskingEventRing>(200),
        .registry = std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>(),
        .session = session,
        .tables = tables,
        .outbox = std::make_shared<bridge::SessionOutbox>(session, tables),
        .gate = std::make_shared<qel_executor::commands::confirmation::UiConfirmationGate>(
            std::make_shared<bridge::window_events::WindowConfirmationEmitter>(shell_event_sink(window_)),
            qel_executor::commands::confirmation::kDesktopTimeout),
        .events = shell_event_sink(window_),
        .trace = std::make_shared<FrameTrace>(FrameTrace::create(50, [](auto) {})),
        .clock = qel_platform::system_clock(),
        .random = qel_platform::system_random(),
    };
    connects_ = std::make_shared<std::atomic<int>>(0);
    auto sessions = std::make_shared<SessionStarter>(
        state_, window_, runtime_, session_plug(), [connects = connects_, state = state_] {
          auto deps = live_session_deps(state);
          deps.transport = std::make_shared<RefusingTransport>(connects);
          return deps;
        });
    auto router = runtime_.block_on(register_ipc_handlers(state_));
    context_ = std::make_shared<commands::CommandContext>(
        commands::CommandContext{state_, RouterState{std::move(router)}, runtime_, window_, sessions});
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  commands::CommandResult call(std::string name, Value args = Value::object()) {
    const auto command = commands::find_command(name);
    if (!command) return std::unexpected("not a command: " + name);
    return runtime_.block_on(commands::run_command(context_, *command, name, std::move(args)));
  }

  fs::path root_;
  Runtime runtime_{2};
  RecordingWindow window_;
  ShellState state_;
  std::shared_ptr<std::atomic<int>> connects_;
  std::shared_ptr<commands::CommandContext> context_;
};

}  // namespace qel_desktop::testing
