// The remote disk task: once a minute, while the collector samples, it finds
// the technological-log folder through "1d-er", measures its volume and, at
// most hourly, the folder itself, and publishes the sample.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_executor/collector/remote_disk/remote_disk.hpp"
#include "qel_executor/collector/remote_disk/sample.hpp"
#include "qel_metrics_store/error.hpp"
#include "qel_platform/clock.hpp"

namespace qel_executor::collector::remote_disk {

// Whether the store already holds a full forecast window for the sample.
using WindowCheck = std::function<std::expected<bool, qel_metrics_store::MetricsStoreError>(
    const std::filesystem::path& store_path, const TechlogDiskSample& sample, std::int64_t now)>;

// The collector core's window check over the sample's target.
WindowCheck store_window_check(std::shared_ptr<const qel_platform::Clock> clock);

struct RemoteDiskDeps {
  std::filesystem::path store_path;
  LocalMcpLauncher launcher;
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  std::shared_ptr<const std::atomic<bool>> collector_started;
  std::shared_ptr<SampleCell> samples;
  WindowCheck window;
  std::shared_ptr<qel_exec_proto::Timer> timer;
  std::shared_ptr<const qel_platform::Clock> clock;
};

struct TechlogDiskTarget {
  std::optional<std::uint64_t> history_hours;
  std::optional<std::int64_t> size_check_at;
  std::optional<double> techlog_mb;
  double free_mb_at_check = 0;
  std::optional<std::int64_t> last_sample_at;
  std::string tenant_id;
  std::optional<std::string> path;
  std::chrono::steady_clock::time_point discovered_at;
  Json extra;
  bool force_size_check = false;
};

struct NoSample {};
using PassResult = std::variant<TechlogDiskSample, NoSample, std::string>;

class RemoteDiskTask {
 public:
  explicit RemoteDiskTask(RemoteDiskDeps deps) : deps_(std::move(deps)) {}

  boost::asio::awaitable<PassResult> pass();
  // Logs the outcome and publishes a sample.
  void report(const PassResult& result, std::chrono::steady_clock::time_point started);
  // Passes every 60 s while the collector samples; never returns.
  boost::asio::awaitable<void> run();

  const std::optional<TechlogDiskTarget>& target() const { return target_; }

 private:
  boost::asio::awaitable<std::optional<std::string>> discover(const Json& profile, const std::string& tenant_id,
                                                               const std::string& fingerprint);
  bool size_check_due(TechlogDiskTarget& target, std::int64_t now, const TechlogDiskSample& sample);
  // Puts the next pass off while the server is not installed, twice as
  // long after each such failure, up to an hour.
  void back_off(const PassResult& result);

  RemoteDiskDeps deps_;
  std::optional<TechlogDiskTarget> target_;
  bool unavailable_logged_ = false;
  bool disabled_logged_ = false;
  std::chrono::minutes missing_delay_{0};
  qel_exec_proto::Timer::TimePoint retry_at_{};
  std::optional<std::pair<std::string, std::string>> last_active_;
};

struct RemoteDiskHandle {
  std::shared_ptr<SampleCell> latest;
};

// Starts the task; the cell starts empty.
RemoteDiskHandle spawn(boost::asio::any_io_executor executor, RemoteDiskDeps deps);

}  // namespace qel_executor::collector::remote_disk
