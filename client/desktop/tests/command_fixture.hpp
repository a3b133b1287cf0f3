// A CommandContext over an in-memory client database, a secret store in a
// temporary folder and a window that only records what it is asked.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "command_rig.hpp"
#include "qel_desktop/setup.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_desktop::testing {

namespace fs = std::filesystem;
using qel_base::json::Value;

class CommandFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "keys");
    ::setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
    state_ = command_shell_state(root_, runtime_, window_);
    connects_ = std::make_shared<std::atomic<int>>(0);
    auto sessions = refused_sessions(state_, window_, runtime_, connects_);
    auto router = runtime_.block_on(register_ipc_handlers(state_));
    context_ = std::make_shared<commands::CommandContext>(
        commands::CommandContext{state_, RouterState{std::move(router)}, runtime_, window_, sessions});
  }

  commands::CommandResult call(std::string name, Value args = Value::object()) {
    const auto command = commands::find_command(name);
    if (!command) return std::unexpected("not a command: " + name);
    return runtime_.block_on(commands::run_command(context_, *command, name, std::move(args)));
  }

  qel_platform::testing::TempDir dir_{"qel-desktop-commands-"};
  fs::path root_ = dir_.path();
  Runtime runtime_{2};
  RecordingWindow window_;
  ShellState state_;
  std::shared_ptr<std::atomic<int>> connects_;
  std::shared_ptr<commands::CommandContext> context_;
};

}  // namespace qel_desktop::testing
