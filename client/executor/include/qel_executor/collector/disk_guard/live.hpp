// The disk guard's live environment: the volume check of the own store, the
// usage measurement through "1d-er", the shrink asked of the collector
// thread and the emergency undo of the techlog step.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_core/local_host.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_executor/collector/disk_guard/guard.hpp"
#include "qel_executor/collector/remote_disk/sample.hpp"
#include "qel_platform/volumes.hpp"

namespace qel_executor::collector::disk_guard {

// The setup wizard's emergency switch-off of the techlog step, with the
// guard's consent and a gate that refuses every destructive call.
class EmergencyUndo {
 public:
  virtual ~EmergencyUndo() = default;
  virtual boost::asio::awaitable<UndoOutcome> undo_techlog(std::string reason) = 0;
};

}  // namespace qel_executor::collector::disk_guard

namespace qel_executor::collector::disk_guard::live {

using Json = nlohmann::json;

struct LiveDeps {
  std::shared_ptr<const remote_disk::SampleCell> samples;
  std::filesystem::path store_path;
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  // The guard's own copy: a process cache of its own, calls cut at 45 s.
  qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher launcher;
  std::shared_ptr<RequestQueue> requests;
  std::shared_ptr<EmergencyUndo> undo;
  std::shared_ptr<qel_exec_proto::Timer> timer;
  std::function<qel_exec_core::local_host::LocalHost()> local_host = qel_exec_core::local_host::detect;
  std::function<std::expected<std::vector<qel_platform::MountedVolume>, std::error_code>()> volumes =
      qel_platform::mounted_volumes;
};

class Live final : public GuardEnvironment {
 public:
  explicit Live(LiveDeps deps) : deps_(std::move(deps)) {}
  boost::asio::awaitable<std::optional<bool>> store_volume_check(std::string key) override;
  boost::asio::awaitable<ShrinkAnswer> shrink_own_store() override;
  boost::asio::awaitable<UsageSnapshot> snapshot(std::string key, std::optional<std::string> path,
                                                 bool include_store) override;
  boost::asio::awaitable<UndoOutcome> undo_techlog(std::string reason) override;
  void send(GuardRequest request) override;

 private:
  boost::asio::awaitable<std::optional<qel_exec_core::db::profile::ProfileRow>> read_profile();
  LiveDeps deps_;
};

// Hands the request to the collector thread, or drops it with a warning.
void send_request(RequestQueue& queue, GuardRequest request);

// The channel's sample when it is of this volume.
std::optional<remote_disk::TechlogDiskSample> current_sample(const remote_disk::SampleCell& cell, std::string_view key);

// Whether the 1C server's operating system is this machine; none when the
// profile does not tell.
std::optional<bool> decide_local(const Json& extra, const qel_exec_core::local_host::LocalHost& host);

// The volume whose mount point is the longest leading part of the path.
std::optional<std::string> store_mountpoint(const std::filesystem::path& store,
                                            const std::vector<qel_platform::MountedVolume>& volumes);

std::optional<bool> same_volume(std::optional<bool> local, const std::optional<std::string>& store_mount,
                                std::string_view techlog_mount);

}  // namespace qel_executor::collector::disk_guard::live
