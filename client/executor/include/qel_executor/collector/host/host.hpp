// The host's own figures on every collector step: processors, memory,
// network and volume space; the 1C server processes it watches; and the
// per-infobase cluster-session points. These operations log nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_executor/collector/host/types.hpp"
#include "qel_executor/collector/oscounters/windows.hpp"
#include "qel_executor/collector/profile/profile.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/host_info.hpp"
#include "qel_platform/perf_counters.hpp"
#include "qel_platform/process_search.hpp"
#include "qel_platform/volumes.hpp"

namespace qel_executor::collector::host {

using qel_platform::volume_label;

struct Volume {
  std::string label;
  std::string name;  // as the system reports it; empty when not valid text
  friend bool operator==(const Volume&, const Volume&) = default;
};

// Where the figures come from: the machine's own trees unless a test says.
struct HostSources {
  std::filesystem::path proc_root = "/proc";
  std::filesystem::path sys_root = "/sys";
};

class HostSampler {
 public:
  HostSampler(std::shared_ptr<const qel_platform::Clock> clock,
              std::shared_ptr<qel_platform::perf::PerfCounters> counters, HostSources sources = {});

  // This step's host points, then the performance counters' points.
  void collect(Points& points);
  // Enumerates the disks and the network interfaces again.
  void rediscover();

  const qel_platform::host_info::SystemInfo& system() const { return system_; }
  const std::vector<qel_platform::Disk>& disks() const { return disks_; }
  const std::vector<Volume>& volumes() const { return volumes_; }

 private:
  void rebuild_volumes();
  void append_network(Points& points, double interval_s);

  std::shared_ptr<const qel_platform::Clock> clock_;
  HostSources sources_;
  qel_platform::host_info::SystemInfo system_;
  std::vector<qel_platform::Disk> disks_;
  std::vector<Volume> volumes_;
  std::optional<oscounters::windows::OsCounters> counters_;
  std::optional<std::chrono::steady_clock::time_point> last_collect_;
  std::vector<qel_platform::host_info::NetworkInterface> interfaces_;
};

// The volume labels in the order of the list, as the counters take them.
std::vector<std::string> volume_texts(const std::vector<Volume>& volumes);

class ProcessRegister {
 public:
  ProcessRegister(std::shared_ptr<const qel_platform::Clock> clock, std::filesystem::path proc_root = "/proc");

  // Reads the whole table, watches its 1C processes and refreshes them;
  // their number.
  std::size_t discover();
  // Reads only the watched processes again.
  void refresh();

  const qel_platform::process::ProcessTable& table() const { return table_; }
  std::vector<WatchedProcess>& watched() { return watched_; }
  const std::vector<WatchedProcess>& watched() const { return watched_; }

 private:
  qel_platform::process::ProcessTable table_;
  std::vector<WatchedProcess> watched_;
};

// "ragent", "rmngr" or "rphost" for a 1C server process name; none else.
std::optional<std::string> process_kind(std::string_view name);

// cluster.‹label›.sessions for every labelled infobase; 0 without sessions.
Points cluster_session_points(const profile::ClusterSessionLabels& labels,
                              const std::map<std::string, std::uint64_t>& sessions_by_infobase);

}  // namespace qel_executor::collector::host
