// The window's collector commands: status, pause and restart of the
// collector program, and install, uninstall and update of its scheduled
// task. They run one at a time, under one lock.
#pragma once

#include "qel_exec_proto/timer.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "commands/handler.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_executor/collector/install/install.hpp"
#include "qel_executor/collector/status/db_series.hpp"
#include "qel_executor/collector/update/update.hpp"
#include "qel_keyring/secret_store.hpp"

namespace qel_executor::commands::collector {

namespace install = ::qel_executor::collector::install;
namespace update = ::qel_executor::collector::update;
namespace status = ::qel_executor::collector::status;

enum class UpdateAction { NotInstalled, UpToDate, Replace, ServiceNewer, NeedsReinstall };

std::string_view to_string(UpdateAction action);
// Exactly the five texts of to_string.
std::optional<UpdateAction> deserialize_binary_state(std::string_view text);

// What every collector command shares.
struct Deps {
  std::shared_ptr<const install::Installer> installer;
  std::shared_ptr<update::SharedStore> metrics;  // none when the store did not open
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  qel_keyring::SecretStoreHandle secrets;
  status::DbSeriesCheck db_series;
  update::Pacing pacing;
  boost::asio::any_io_executor blocking;
  // What the status waits for the service manager with.
  std::shared_ptr<qel_exec_proto::Timer> timer = std::make_shared<qel_exec_proto::SteadyTimer>();
  Stamp stamp;
  // One collector command at a time.
  std::shared_ptr<std::mutex> serial = std::make_shared<std::mutex>();
};

// The collector's verdict on the DB series with the profile as read: on,
// or off with its reason and the hint for the user.
status::DbSeries collector_db_series(const std::optional<nlohmann::json>& profile, const qel_keyring::SecretStoreHandle& secrets);

// The inputs of the status that need the asynchronous client database.
struct ProfileView {
  bool db_open = false;
  std::optional<nlohmann::json> profile;
};

boost::asio::awaitable<ProfileView> read_profile(const Deps& deps);

// The status object; its errors name qel/collector.status whoever calls it.
std::expected<Value, IpcError> collector_status(const Deps& deps, const ProfileView& profile);

// Logs "collector task operation failed" and gives HandlerFailed with the
// error's text.
IpcError task_failed(std::string_view type, const install::CollectorTaskError& error);

// The handlers of qel/collector.status, .pause, .restart, .install,
// .uninstall and .update, in that order.
std::vector<std::pair<std::string, std::shared_ptr<const qel_exec_proto::IpcHandler>>> entries(Deps deps);

}  // namespace qel_executor::commands::collector
