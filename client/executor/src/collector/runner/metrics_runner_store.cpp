/*
 * Adapts the collector store to the interface the runner loop works with, and supplies the opener
 * that creates it. Batch, moment, query statistics and meta writes pass two gates first: a busy
 * mark that lasts until clear_busy(), and a damage record that lasts as long as the object. Their
 * results then go through one check that records the first error showing damage, so later writes
 * return that error without reaching the file. Queueing passes no gate; it is the later write that
 * gets refused.
 */
#include "qel_executor/collector/runner/metrics_runner_store.hpp"

#include "qel_base/version.hpp"
#include "qel_exec_history/collector/single_writer.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::runner {
namespace {

namespace ms = qel_metrics_store;
namespace log = qel_observability;
using qel_exec_history::collector::store::CollectorStore;

class CollectorRunnerStore final : public RunnerStore {
 public:
  explicit CollectorRunnerStore(CollectorStore store) : store_(std::move(store)) {}

  // Both marks have to go together: busy() reports either one, so clearing a single mark would
  // leave the store reported as busy.
  void clear_busy() override {
    store_.clear_busy();
    marked_ = false;
  }
  bool busy() const override { return marked_ || store_.busy(); }
  // From here until clear_busy() the gated writes return the synthetic busy error and hand nothing
  // to the store.
  void mark_busy() override { marked_ = true; }
  ms::MetricsStore* metrics_store() override { return &store_.store(); }
  bool measure_until(std::int64_t now) override {
    return qel_exec_history::collector::single_writer::measure_until(store_.store(), now);
  }
  bool service_owns_store(bool is_service, std::int64_t now, std::int64_t stale_s) override {
    return ms::single_writer::service_owns_store(store_.store(), is_service, now, stale_s);
  }
  std::optional<std::int64_t> service_heartbeat() override { return store_.store().meta_get_i64("service_heartbeat"); }
  bool service_alive() override { return ms::single_writer::service_alive(store_.store().path()); }
  StoreResult<void> take_writer_role(std::int64_t now) override {
    // Only damage blocks the attempt. A mark set by mark_busy() does not, unlike in the data
    // writes below.
    if (damage_) return std::unexpected(*damage_);
    return watched(store_.take_writer_role(now));
  }
  // A read, so it passes no gate and is still tried after damage. Its result is watched all the
  // same, so damage met while reading stops later writes too.
  StoreResult<std::vector<ms::NormRow>> read_norms() override { return watched(ms::thresholds::norms_for(store_.store())); }
  StoreResult<std::optional<std::string>> get_meta(std::string_view key) override {
    return store_.store().meta_get(key);
  }
  StoreResult<void> set_meta(std::string_view key, std::string_view value) override {
    // The busy mark is tested before damage, so with both set the caller sees busy, and the damage
    // error only after the next clear_busy().
    if (marked_) return std::unexpected(qel_exec_history::collector::store::synthetic_busy_error());
    if (damage_) return std::unexpected(*damage_);
    return watched(store_.set_meta(key, value));
  }
  StoreResult<void> delete_meta(std::string_view key) override {
    if (marked_) return std::unexpected(qel_exec_history::collector::store::synthetic_busy_error());
    if (damage_) return std::unexpected(*damage_);
    return watched(store_.delete_meta(key));
  }
  void queue_points(std::int64_t now, std::span<const Sample> samples) override { store_.queue_points(now, samples); }
  void queue_moments(std::vector<ms::Moment> moments) override { store_.queue_threshold_moments(std::move(moments)); }
  StoreResult<std::uint64_t> write_batch(std::int64_t now) override {
    if (marked_) return std::unexpected(qel_exec_history::collector::store::synthetic_busy_error());
    if (damage_) return std::unexpected(*damage_);
    return watched(store_.write_batch(now));
  }
  StoreResult<void> write_query_stats(std::vector<ms::QueryStatPoint>& portion, std::int64_t now) override {
    // Both early returns leave the portion as it was, so the caller still holds the points it
    // wanted written.
    if (marked_) return std::unexpected(qel_exec_history::collector::store::synthetic_busy_error());
    if (damage_) return std::unexpected(*damage_);
    return watched(store_.write_query_stats(portion, now));
  }
  StoreResult<std::uint64_t> flush_moments() override {
    if (marked_) return std::unexpected(qel_exec_history::collector::store::synthetic_busy_error());
    if (damage_) return std::unexpected(*damage_);
    return watched(store_.flush_moments());
  }
  std::uint64_t pending_points() const override {
    // Points waiting for their series count as pending too: 40 in the first list and 5 in the
    // second give 45.
    return store_.pending_points().size() + store_.awaiting_series().size();
  }
  std::uint64_t pending_moments() const override { return store_.pending_moments().size(); }
  std::uint64_t dropped_points() const override { return store_.dropped_points(); }

 private:
  // A failure that shows the file damaged stops every later write to it,
  // said once: the store's readers refuse it with the same reason.
  template <class T>
  StoreResult<T> watched(StoreResult<T> result) {
    // The order matters: error() may be read only once the result is known to have failed. A
    // second damaging error leaves here as well, which keeps the warning below to one.
    if (result || damage_ || !result.error().shows_damage()) return result;
    log::warn("qel::collector", "metrics store found damaged; the collector writes nothing more to it",
              {{"path", store_.store().path().string()}, {"reason", ms::unreadable_reason(result.error()).value_or("")}});
    damage_ = result.error();
    return result;
  }

  CollectorStore store_;
  // Nothing resets this, clear_busy() included; writing again takes a newly opened store.
  std::optional<ms::MetricsStoreError> damage_;
  // Set by a write that went around this handle (the server facts) and met
  // a busy file; the core store's own mark covers the writes through it.
  bool marked_ = false;
};

}  // namespace

// Default for stores that do not override it: the answer is busy and the portion stays untouched.
StoreResult<void> RunnerStore::write_query_stats(std::vector<ms::QueryStatPoint>&, std::int64_t) {
  return std::unexpected(qel_exec_history::collector::store::synthetic_busy_error());
}

std::unique_ptr<RunnerStore> runner_store(CollectorStore store) {
  return std::make_unique<CollectorRunnerStore>(std::move(store));
}

StoreOpener metrics_store_opener(std::shared_ptr<const qel_platform::Clock> clock) {
  // The clock is captured as a shared pointer and not moved on, so one opener can be called again
  // and again, as the retry loop in open_store() does.
  return [clock](const std::filesystem::path& path, bool is_service) -> StoreResult<std::unique_ptr<RunnerStore>> {
    auto opened = CollectorStore::open(path, is_service, std::string(qel_base::kProductVersion), clock);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return runner_store(std::move(*opened));
  };
}

}  // namespace qel_executor::collector::runner
