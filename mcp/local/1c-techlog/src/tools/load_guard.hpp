// The load guard of a background index round: it samples the processor and
// the volumes of the index and of the log directory at the round's
// checkpoints, holds the work while the server is busy and ends the round
// when the server stays busy. Also the stop check that every housekeeping
// step asks, and the sleep of read pacing that wakes on cancellation.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/context.hpp"
#include "jsonrpc.hpp"
#include "long_op/manager.hpp"
#include "qel_platform/perf_counters.hpp"

namespace qel_techlog_server::tools::index_techlog {

using Duration = std::chrono::nanoseconds;
using long_op::manager::CancelToken;

struct LoadGuardConfig {
  double cpu_percent = 0;
  double disk_busy_percent = 0;
  double disk_queue = 0;
  std::chrono::milliseconds check_every_ms{100};
  std::chrono::milliseconds busy_stop_ms{0};
};

// The `load_guard` member of the arguments; none when absent or null.
std::expected<std::optional<LoadGuardConfig>, jsonrpc::RpcError> parse_load_guard(const jsonrpc::Value& arguments);
std::expected<double, jsonrpc::RpcError> load_guard_f64(const jsonrpc::Value& object, std::string_view name);
std::expected<std::uint64_t, jsonrpc::RpcError> load_guard_u64(const jsonrpc::Value& object, std::string_view name,
                                                               std::uint64_t minimum);

struct DiskLoad {
  std::optional<double> busy;  // 100 minus idle time, 0..100
  std::optional<double> queue;
  std::string name;
};

struct LoadSample {
  std::optional<double> cpu;
  std::vector<DiskLoad> disks;  // in the order of the volumes
};

namespace load_guard {

// Counters of one round, or the one error that every collection answers
// when they could not be opened.
class LoadSampler {
 public:
  struct Volume {
    qel_platform::perf::PerfVolume volume;
    std::size_t idle = 0;
    std::size_t queue = 0;
  };

  static LoadSampler failed(std::string error) { return LoadSampler(std::move(error)); }
  LoadSampler(std::unique_ptr<qel_platform::perf::PerfQuery> query, std::size_t cpu, std::vector<Volume> volumes)
      : query_(std::move(query)), cpu_(cpu), volumes_(std::move(volumes)) {}

  std::expected<LoadSample, std::string> collect();

 private:
  explicit LoadSampler(std::string error) : error_(std::move(error)) {}

  std::unique_ptr<qel_platform::perf::PerfQuery> query_;
  std::size_t cpu_ = 0;
  std::vector<Volume> volumes_;
  std::string error_;
};

// Watches the processor and the volumes of `paths`, each volume once, in
// first-seen order. Never fails: a failure gives the failed sampler.
LoadSampler open_query(qel_platform::perf::PerfCounters& counters, const std::vector<std::filesystem::path>& paths);

}  // namespace load_guard

// The guard's time: since the clock was made, and a plain sleep.
class GuardClock {
 public:
  virtual ~GuardClock() = default;
  virtual Duration now() const = 0;
  virtual void sleep(Duration duration) = 0;
};

std::unique_ptr<GuardClock> system_guard_clock();

class LoadGuard {
 public:
  // Without a configuration the guard never samples or waits.
  LoadGuard(std::optional<LoadGuardConfig> config, std::optional<load_guard::LoadSampler> sampler,
            std::shared_ptr<GuardClock> clock, indexer::Diagnostics diagnostics);

  // A busy reason, or none when not busy or not measured.
  std::optional<std::string> sample();

  const std::optional<LoadGuardConfig>& config() const { return config_; }
  GuardClock& clock() const { return *clock_; }
  void line(std::string_view text) const {
    if (diagnostics_) diagnostics_(text);
  }

  Duration total_pause{0};
  bool stopped = false;
  std::uint64_t pauses = 0;
  Duration last_sample{0};

 private:
  std::optional<LoadGuardConfig> config_;
  std::optional<load_guard::LoadSampler> sampler_;
  std::shared_ptr<GuardClock> clock_;
  indexer::Diagnostics diagnostics_;
  bool warned_ = false;
};

// The guard of a round: with a configuration its counters are opened and a
// first sample sets the baseline that rate counters need.
LoadGuard make_load_guard(std::optional<LoadGuardConfig> config, qel_platform::perf::PerfCounters& counters,
                          const std::vector<std::filesystem::path>& paths, std::shared_ptr<GuardClock> clock,
                          indexer::Diagnostics diagnostics);

using CancelTest = std::function<bool()>;

void wait_while_busy(LoadGuard& guard, std::string_view stage, const CancelTest& cancelled);

struct StopContext {
  const CancelToken* token = nullptr;
  Duration round_start{0};  // on the guard's clock
  std::optional<std::chrono::seconds> prune_budget;
};

enum class StopCheck { go_on, stop };

StopCheck pause_or_stop(const StopContext& context, LoadGuard& guard, std::string_view stage);

// Sleeps `duration` in steps of at most 250 ms, ending early when the token
// is set; returns the time that really passed.
Duration sleep_until(Duration duration, const CancelToken& token, GuardClock& clock);

// Whole milliseconds, saturating.
std::uint64_t whole_ms(Duration duration);

}  // namespace qel_techlog_server::tools::index_techlog
