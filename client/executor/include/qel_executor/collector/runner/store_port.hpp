// What the collector loop needs of its store handle: the queues between two
// batches, the batch write with the heartbeat, and the writer-role checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/query_stats.hpp"
#include "qel_metrics_store/thresholds.hpp"

namespace qel_executor::collector::runner {

// One sampled value: the series key and its value.
using Sample = std::pair<std::string, double>;
using SampleList = std::vector<Sample>;

template <class T>
using StoreResult = qel_metrics_store::StoreResult<T>;

class RunnerStore {
 public:
  virtual ~RunnerStore() = default;

  // The per-tick busy mark.
  virtual void clear_busy() = 0;
  virtual bool busy() const { return false; }
  // Sets the mark after a write made straight on `metrics_store()` met a
  // busy file, so the step's later writes fail at once.
  virtual void mark_busy() {}
  // The connection for the writes that run their own transactions; none in
  // fakes.
  virtual qel_metrics_store::MetricsStore* metrics_store() { return nullptr; }
  virtual bool measure_until(std::int64_t now) = 0;
  virtual bool service_owns_store(bool is_service, std::int64_t now, std::int64_t stale_s) = 0;
  virtual std::optional<std::int64_t> service_heartbeat() = 0;
  virtual bool service_alive() = 0;
  virtual StoreResult<void> take_writer_role(std::int64_t now) = 0;

  // The norms with their overrides.
  virtual StoreResult<std::vector<qel_metrics_store::NormRow>> read_norms() = 0;
  virtual StoreResult<std::optional<std::string>> get_meta(std::string_view) { return std::optional<std::string>(); }
  virtual StoreResult<void> set_meta(std::string_view key, std::string_view value) = 0;
  virtual StoreResult<void> delete_meta(std::string_view key) = 0;

  virtual void queue_points(std::int64_t now, std::span<const Sample> samples) = 0;
  virtual void queue_moments(std::vector<qel_metrics_store::Moment> moments) = 0;
  // Points written.
  virtual StoreResult<std::uint64_t> write_batch(std::int64_t now) = 0;
  // Writes group by group and removes what was written from `portion`. A
  // store without query statistics refuses them.
  virtual StoreResult<void> write_query_stats(std::vector<qel_metrics_store::QueryStatPoint>& portion,
                                              std::int64_t now);
  // Moments written.
  virtual StoreResult<std::uint64_t> flush_moments() = 0;

  // Points queued plus points waiting for their series.
  virtual std::uint64_t pending_points() const = 0;
  virtual std::uint64_t pending_moments() const = 0;
  virtual std::uint64_t dropped_points() const = 0;
};

// Opens the store at a path for the service or a client.
using StoreOpener =
    std::function<StoreResult<std::unique_ptr<RunnerStore>>(const std::filesystem::path& path, bool is_service)>;

}  // namespace qel_executor::collector::runner
