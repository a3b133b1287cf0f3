// The disk under the metrics store. Its latency feeds the shared gate; while
// the gate reports it overloaded, batches are tried less often and a batch
// that meets a locked file is put off rather than counted as a failure,
// since the lock is then the disk's doing, not a fault of the store. Each
// overload is one episode, reported when it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "qel_exec_history/collector/cluster_busy.hpp"
#include "qel_executor/collector/overload/overload.hpp"
#include "qel_executor/collector/runner/store_port.hpp"
#include "qel_platform/volumes.hpp"

namespace qel_executor::collector::runner::disk_load {

using qel_exec_history::cluster_busy::ClusterBusy;
using qel_exec_history::cluster_busy::disk::DiskOverload;

// The label of the disk that holds `path`: the longest mount point that
// contains it. None when no listed disk does.
std::optional<std::string> data_volume(const std::filesystem::path& path, std::span<const qel_platform::Disk> disks);

// `lost_at_start` is moved on when the writes-resumed warning reports the
// loss so far, so the closing report counts only what came after.
struct Episode {
  overload::OverloadEpisode report;
  bool alert_sent = false;
};

struct DiskLoad {
  std::string volume;
  ClusterBusy gate;
  std::optional<Episode> episode;
  std::chrono::steady_clock::time_point last_batch_attempt;

  DiskLoad(std::string volume, ClusterBusy gate, std::chrono::steady_clock::time_point started)
      : volume(std::move(volume)), gate(std::move(gate)), last_batch_attempt(started) {}
};

// This step's latency and queue of the volume, first match of each key.
void observe(const DiskLoad& load, std::span<const Sample> samples);

// The gate's overload while it still holds work back.
std::optional<DiskOverload> fresh_overload(const DiskLoad& load);

struct Backlog {
  std::uint64_t pending = 0;
  std::uint64_t dropped = 0;
};

// A batch that met a locked file on the overloaded disk: counted in the
// episode (opened or replaced as needed), and the alert once it lasts 30 min.
void postpone(DiskLoad& load, const DiskOverload& overload, std::int64_t now, Backlog backlog);

// Every step: reports once that writes resumed while the gate held the
// overload too long, and closes the episode when its overload is gone.
void watch_episode(DiskLoad& load, std::int64_t now, std::uint64_t dropped);

}  // namespace qel_executor::collector::runner::disk_load
