// The store maintenance worker: maintenance passes and the disk guard's
// emergency shrink on a thread and a connection of their own, so that the
// collector loop never waits for a long pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "qel_executor/collector/runner/pacer.hpp"
#include "qel_metrics_store/config.hpp"
#include "qel_metrics_store/size_limit.hpp"

namespace qel_executor::collector::runner::maintenance {

using ShrinkResult = qel_metrics_store::emergency::ShrinkReport;
// The error is the store error's display text.
using ShrinkAnswer = std::expected<ShrinkResult, std::string>;

struct Pass {
  // Three batch periods of the collector's mode, at least 1.
  std::int64_t heartbeat_max_age_s = 90;
};
struct Shrink {
  // Dropped without a value when the request is not served.
  std::promise<ShrinkAnswer> reply;
};
using MaintenanceRequest = std::variant<Pass, Shrink>;

struct MaintenanceShared {
  // Odd while a pass runs.
  std::atomic<std::uint64_t> pass_counter{0};
  // Set by the batch flush while its write waits for a pass.
  std::atomic<bool> batch_waiting{false};
  // Whether the heavy-work gate holds work back; empty without a gate.
  std::function<bool()> heavy_work_postponed;
};

namespace detail {
struct Queue;
}

enum class Offer { Accepted, Full, Closed };

class MaintenanceWorker {
 public:
  MaintenanceWorker(std::shared_ptr<detail::Queue> queue, std::shared_ptr<std::atomic<bool>> stop,
                    std::shared_ptr<std::atomic<bool>> panicked, std::thread thread);
  MaintenanceWorker(MaintenanceWorker&&) noexcept;
  MaintenanceWorker& operator=(MaintenanceWorker&&) noexcept;
  ~MaintenanceWorker();

  // Lets a running pass or shrink end at its next step boundary.
  void set_stop() const { stop_->store(true); }
  // Hands the request over unless the queue is full or closed; the request
  // stays with the caller then.
  Offer offer(MaintenanceRequest& request);

 private:
  friend void join(MaintenanceWorker worker);
  std::shared_ptr<detail::Queue> queue_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<bool>> panicked_;
  std::thread thread_;
};

struct MaintenanceHandle {
  std::optional<std::uint64_t> infobase_count;
  std::filesystem::path store_path;
  bool is_service = false;
  bool lower_priority = true;
  std::shared_ptr<MaintenanceShared> shared;
  std::shared_ptr<Pacer> pacer;
  std::optional<MaintenanceWorker> worker;
};

MaintenanceHandle handle_from_config(std::optional<std::uint64_t> infobase_count, std::filesystem::path store_path,
                                     bool is_service, bool lower_priority, std::shared_ptr<MaintenanceShared> shared,
                                     std::shared_ptr<Pacer> pacer);

// The worker's store options: the file ceiling follows the infobase count.
qel_metrics_store::StoreConfig worker_store_config(std::optional<std::uint64_t> infobase_count, bool is_service);
std::uint64_t shrink_limit(std::optional<std::uint64_t> infobase_count);

// Starts the thread "qel-maintenance"; the error is the system's text.
std::expected<MaintenanceWorker, std::string> spawn(const MaintenanceHandle& handle);
// Offers a request without blocking; gives it back only when the queue is full.
std::optional<MaintenanceRequest> request(MaintenanceHandle& handle, MaintenanceRequest request);
// Stops the worker, closes its queue and waits for the thread.
void join(MaintenanceWorker worker);

}  // namespace qel_executor::collector::runner::maintenance
