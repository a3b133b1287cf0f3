// The sources one collector tick samples, as the loop sees them: the host,
// the 1C server processes and the cluster. Each adds its points to the
// tick's list and reports its own failures.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "qel_executor/collector/runner/store_port.hpp"
#include "qel_metrics_store/query_stats.hpp"

namespace qel_executor::collector::rac {
class RacPoller;
}
namespace qel_metrics_store {
class MetricsStore;
}

namespace qel_executor::collector::runner {

class HostSource {
 public:
  virtual ~HostSource() = default;
  // Processor, memory, network and volume figures; cannot fail.
  virtual void sample(SampleList& out) = 0;
  // Refreshes the lists of volumes and network interfaces.
  virtual void rediscover() = 0;
  // Logical processors as the system lists them.
  virtual std::optional<std::uint32_t> processors() const = 0;
  // The daily facts snapshot of this machine, when `due_ms` has come; moves
  // `due_ms` unless a busy store put the write off. A host without facts
  // only moves it. `busy` is the store's busy mark of this step: set, the
  // write fails at once; a write that meets a busy file sets it.
  virtual void daily_facts(qel_metrics_store::MetricsStore* store, bool& busy, rac::RacPoller* poller,
                           std::uint64_t& due_ms, const std::function<std::uint64_t()>& elapsed_ms, std::int64_t now,
                           std::uint64_t period_ms);
};

class ProcessSource {
 public:
  virtual ~ProcessSource() = default;
  // Finds the 1C server processes anew; returns how many.
  virtual std::size_t discover() = 0;
  // Points of the listed processes; ended ones leave the list.
  virtual void sample(SampleList& out) = 0;
  virtual std::size_t count() const = 0;
};

struct ClusterCounts {
  std::uint64_t sessions = 0;
  std::uint64_t connections = 0;
  std::uint64_t licenses = 0;
  // Infobase name → its sessions.
  std::map<std::string, std::uint64_t> infobase_sessions;
};

class ClusterSource {
 public:
  virtual ~ClusterSource() = default;
  // Nothing on failure (logged by the source).
  virtual std::optional<ClusterCounts> poll() = 0;
  // Polls run without the cluster administrator login.
  virtual bool polls_without_login() const = 0;
  // The poller that asks the agent for the platform version; none in fakes.
  virtual rac::RacPoller* poller() { return nullptr; }
};

// What the snapshot trigger reads of one activity poll.
struct DbTickFigures {
  double blocked = 0;
  // The lock waits of the poll; none when the poll carried no wait totals.
  std::optional<double> lock_wait_ms;
};

struct DbStatistics {
  std::vector<qel_metrics_store::QueryStatPoint> query_points;
  bool sizes_written = false;
};

class DbSource {
 public:
  virtual ~DbSource() = default;
  // One activity poll: its points, nothing while the server is unreachable
  // (logged by the source).
  virtual std::optional<DbTickFigures> tick(std::uint64_t now_ms, SampleList& out) = 0;
  // The query and file statistics over the poll's connection: the new
  // query points, the file points into `out`, and whether the sizes were
  // written.
  virtual DbStatistics statistics(std::int64_t now, std::uint64_t now_ms, bool sizes_due, SampleList& out) = 0;
};

struct Sources {
  std::unique_ptr<HostSource> host;
  std::unique_ptr<ProcessSource> processes;
  std::unique_ptr<ClusterSource> cluster;
  std::unique_ptr<DbSource> db;
};

}  // namespace qel_executor::collector::runner
