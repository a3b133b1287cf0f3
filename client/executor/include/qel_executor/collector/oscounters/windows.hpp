// The performance counters the collector reads beyond the process and memory
// figures: the processor queue and, per volume, disk latency, queue and
// throughput. The query is opened all or nothing and reopened with a growing
// pause; a missing value costs one point, and repeated failures are reported
// once per run of failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qel_executor/collector/host/types.hpp"
#include "qel_platform/perf_counters.hpp"
#include "qel_platform/process_search.hpp"

namespace qel_executor::collector::oscounters::windows {

// "{function} failed with PDH status 0x{status:08X}".
using PdhError = qel_platform::perf::PerfError;

struct CounterValueError {
  enum class Kind : std::uint8_t { Missing, Format, NotReady };
  Kind kind = Kind::NotReady;
  std::size_t counter = 0;           // Missing
  std::uint32_t status = 0;          // Format
  std::uint32_t counter_status = 0;  // Format, NotReady
};

std::string to_string(const CounterValueError& error);

struct ReopenBackoff {
  std::uint8_t skip = 0;
  std::uint8_t next_skip = 1;
};

// Positions in the query's counter list.
struct VolumeCounters {
  std::string volume;
  std::size_t read_latency = 0;
  std::size_t write_latency = 0;
  std::size_t queue = 0;
  std::size_t read_rate = 0;
  std::size_t write_rate = 0;
};

// Adds one counter by its English path; its index in `counters`.
std::expected<std::size_t, PdhError> add_counter(qel_platform::perf::PerfQuery& query,
                                                 std::vector<std::size_t>& counters, std::string_view path);

class PdhQuery {
 public:
  explicit PdhQuery(std::shared_ptr<qel_platform::perf::PerfCounters> source) : source_(std::move(source)) {}

  // True when the query is open on return.
  bool reopen(ReopenBackoff& backoff, const std::vector<std::string>& volumes);
  void close();
  bool is_open() const { return counters_.has_value(); }

  std::expected<void, PdhError> collect();
  std::expected<double, CounterValueError> value(std::size_t counter) const;
  const std::vector<VolumeCounters>& volumes() const { return volumes_; }
  std::size_t queue_counter() const { return queue_counter_; }

 private:
  std::shared_ptr<qel_platform::perf::PerfCounters> source_;
  std::optional<std::vector<std::size_t>> counters_;
  std::unique_ptr<qel_platform::perf::PerfQuery> query_;
  std::vector<VolumeCounters> volumes_;
  std::size_t queue_counter_ = 0;
};

// Consecutive failures per series key ("pdh.collect" for the collection).
using FailureCounts = std::unordered_map<std::string, std::uint8_t>;

// A value becomes a point (value × scale); a failure is logged, and warned
// about at the third in a row of the key.
void read_counter(Points& points, FailureCounts& failures, const std::string& key,
                  const std::expected<double, CounterValueError>& value, double scale);

class OsCounters {
 public:
  OsCounters(std::shared_ptr<qel_platform::perf::PerfCounters> source, std::vector<std::string> volumes);

  // This step's counter points for the volume list.
  void collect(const std::vector<std::string>& volumes, Points& points);

  const FailureCounts& failures() const { return failures_; }
  const ReopenBackoff& backoff() const { return backoff_; }
  bool query_open() const { return query_.is_open(); }

 private:
  void change_volumes(const std::vector<std::string>& volumes);

  std::vector<std::string> volumes_;
  PdhQuery query_;
  FailureCounts failures_;
  ReopenBackoff backoff_;
};

// Appends proc.‹kind›.‹pid›.cpu and .mem; false when the process has ended.
bool sample_process(const qel_platform::process::ProcessTable& table, Points& points, const WatchedProcess& process);

}  // namespace qel_executor::collector::oscounters::windows
