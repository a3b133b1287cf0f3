// The desktop's connections to the metrics store: the options both open it
// with (the collector service's values, as a client of the store) and the
// one the window's commands share.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "qel_executor/collector/update/store_holder.hpp"
#include "qel_metrics_store/config.hpp"
#include "qel_platform/clock.hpp"

namespace qel_desktop {

qel_metrics_store::StoreConfig desktop_store_options();

// The store the window's commands and the in-process servers read, as each
// call finds it; none, with a warning, when it does not open, and then the
// failure for the servers to tell.
struct CommandsStore {
  std::shared_ptr<qel_executor::collector::update::StoreHolder> holder;
  std::optional<std::string> failure;
};
CommandsStore open_commands_metrics_store(const std::filesystem::path& path, std::shared_ptr<qel_platform::Clock> clock);

}  // namespace qel_desktop
