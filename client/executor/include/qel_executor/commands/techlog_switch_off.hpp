// The disk guard's switch-off of the technological log: the setup wizard's
// undo of its own techlog change, on an engine of its own that never asks
// the user, who agreed to such a switch-off when switching the log on.
#pragma once

#include <filesystem>
#include <memory>

#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_core/tool_invoke_registry.hpp"
#include "qel_executor/collector/disk_guard/live.hpp"
#include "qel_keyring/secret_store.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"

namespace qel_executor::commands::techlog_switch_off {

struct GuardSetup {
  std::filesystem::path data_dir;  // holds metrics.sqlite
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  qel_keyring::SecretStoreHandle secrets;
  std::shared_ptr<qel_exec_core::tool_invoke::ToolRegistry> registry;
  std::shared_ptr<qel_platform::Clock> clock = qel_platform::system_clock();
  std::shared_ptr<qel_platform::Random> random = qel_platform::system_random();
};

std::shared_ptr<::qel_executor::collector::disk_guard::EmergencyUndo> make(GuardSetup setup);

}  // namespace qel_executor::commands::techlog_switch_off
