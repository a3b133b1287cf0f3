// The collector's handle on the metrics store: the points that wait for the
// next batch, the points whose series is not known yet, the threshold
// moments not written yet, the series-id cache and the per-step busy mark.
//
// Busy rule of every write here: while the mark is set the write returns a
// synthetic busy error without touching the file; a write that meets a busy
// file sets the mark. The runner clears it at the start of each step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/query_stats.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_history::collector::store {

namespace ms = qel_metrics_store;

inline constexpr std::size_t kMaxPendingPoints = 50'000;
inline constexpr std::size_t kMaxAwaitingSeries = 50'000;
inline constexpr std::size_t kMaxPendingMoments = 10'000;
// Every series the collector creates carries this source.
inline constexpr std::string_view kSeriesSource = "os_counters";

// One (series key, value) of a step's samples.
using Sample = std::pair<std::string, double>;

struct AwaitingPoint {
  std::string key;
  std::int64_t ts = 0;
  double value = 0;
};

// The technological-log volume that the disk moments describe.
struct DiskTarget {
  std::string key;
  std::string path;
  std::string mountpoint;
  std::optional<double> total_mb;
  std::optional<std::uint64_t> history_hours;
  std::string profile_fingerprint;
};

// The error every write returns while the busy mark is set.
ms::MetricsStoreError synthetic_busy_error();

class CollectorStore {
 public:
  // Opens (and migrates) the store with this process's role and takes the
  // writer role unless a client must stay silent for the service.
  static ms::StoreResult<CollectorStore> open(const std::filesystem::path& path, bool is_service,
                                              std::string version,
                                              std::shared_ptr<const qel_platform::Clock> clock = qel_platform::system_clock());

  ms::MetricsStore& store() { return store_; }
  bool is_service() const { return is_service_; }
  const std::string& version() const { return version_; }
  // False when open had to stay silent and the role is still to be taken.
  bool role_taken() const { return role_taken_; }
  bool busy() const { return busy_; }
  void clear_busy() { busy_ = false; }
  std::uint64_t dropped_points() const { return dropped_points_; }
  const std::vector<ms::Point>& pending_points() const { return pending_points_; }
  const std::vector<AwaitingPoint>& awaiting_series() const { return awaiting_series_; }
  const std::vector<ms::Moment>& pending_moments() const { return pending_moments_; }

  ms::StoreResult<void> set_meta(std::string_view key, std::string_view value);
  ms::StoreResult<void> delete_meta(std::string_view key);

  void queue_point(std::string_view key, std::int64_t ts, double value);
  // Returns how many points this call dropped over the two limits.
  std::uint64_t queue_points(std::int64_t ts, std::span<const Sample> samples);
  void queue_threshold_moments(std::vector<ms::Moment> moments);
  // Returns how many moments were written; on failure all stay pending.
  ms::StoreResult<std::uint64_t> flush_moments();

  // Writes a five-minute portion group by group and removes what was
  // written, so that a portion refused part-way (a busy file) keeps only its
  // unwritten rest and a retry never adds a group's counters twice.
  ms::StoreResult<void> write_query_stats(std::vector<ms::QueryStatPoint>& portion, std::int64_t now);

  // Returns how many points were written.
  ms::StoreResult<std::uint64_t> write_batch(std::int64_t now);
  ms::StoreResult<void> take_writer_role(std::int64_t now);

 private:
  CollectorStore(ms::MetricsStore store, bool is_service, std::string version);

  template <class Write>
  auto guarded(Write&& write) -> decltype(write());

  ms::MetricsStore store_;
  std::vector<ms::Point> pending_points_;
  std::vector<AwaitingPoint> awaiting_series_;
  std::vector<ms::Moment> pending_moments_;
  std::unordered_map<std::string, std::int64_t> series_ids_;
  std::string version_;
  std::uint64_t dropped_points_ = 0;
  bool is_service_ = false;
  bool busy_ = false;
  bool role_taken_ = false;
};

// The compact JSON of the technological-log disk target record, keys in byte order.
std::string disk_moment_details(const DiskTarget& target, std::int64_t since);

}  // namespace qel_exec_history::collector::store
