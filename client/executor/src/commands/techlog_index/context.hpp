// What the index commands share, made once at registration: the service
// pause, the stores, the server registry, the volume space, the copy, the
// one permit of clear and move, and the waits of the file work.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "commands/keychain.hpp"
#include "commands/techlog_index/gate.hpp"
#include "commands/techlog_index/location.hpp"
#include "commands/techlog_index/mover.hpp"
#include "commands/techlog_index/service_control.hpp"
#include "qel_platform/volumes.hpp"

namespace qel_executor::commands::techlog_index {

struct VolumeSpace {
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
  friend bool operator==(const VolumeSpace&, const VolumeSpace&) = default;
};
using VolumeLookup = std::function<std::optional<VolumeSpace>(const std::filesystem::path& folder)>;

// Of the volumes whose mount point leads the folder, component by
// component, the one with the longest mount point, the later of equals.
std::optional<VolumeSpace> volume_space(const std::filesystem::path& folder,
                                        const std::vector<qel_platform::MountedVolume>& volumes);
// Over the system's list of mounted volumes, read at each call.
VolumeLookup system_volume_space();

struct TechlogIndexContext {
  std::shared_ptr<ServiceControl> service;
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  keychain::Registry registry;
  std::shared_ptr<::qel_executor::collector::update::SharedStore> metrics;
  VolumeLookup volume_space;
  mover::CopyFunction copy_to_new_file;
  std::shared_ptr<IndexGate> gate;
  mover::WatchTiming watch;
  std::shared_ptr<qel_exec_proto::Timer> timer;
  mover::Pacing pacing;
  Place place;
  boost::asio::any_io_executor blocking;
  Stamp stamp;
};

TechlogIndexContext new_context(const CommandContext& context, const Stamp& stamp);

// The status, clear, compaction and move commands over one context.
HandlerEntries entries(const CommandContext& context, const Stamp& stamp);
HandlerEntries entries(TechlogIndexContext context);

}  // namespace qel_executor::commands::techlog_index
