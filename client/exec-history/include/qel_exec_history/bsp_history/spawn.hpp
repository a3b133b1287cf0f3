// The key-operation history as a background task: a first wait, then a
// round every interval while this process may write the store.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_history/bsp_history/runner.hpp"
#include "qel_exec_history/task.hpp"
#include "qel_metrics_store/config.hpp"

namespace qel_exec_core::db {
class SharedDbHandle;
}

namespace qel_exec_history::bsp_history {

using AsyncInfobaseSource =
    std::function<boost::asio::awaitable<std::expected<std::vector<InfobaseEntry>, std::string>>()>;

std::optional<TaskHandle> spawn(std::filesystem::path store_path, qel_metrics_store::StoreConfig store_config,
                                AsyncInfobaseSource infobases, BspHistoryConfig config, std::string version,
                                TaskServices services);

// The infobases of the environment profile, draft or committed.
AsyncInfobaseSource profile_infobases(std::shared_ptr<qel_exec_core::db::SharedDbHandle> db);

}  // namespace qel_exec_history::bsp_history
