// A runner store in memory whose writes fail as a test scripts them.
#pragma once

#include <sqlite3.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qel_executor/collector/runner/store_port.hpp"

namespace qel_executor::collector::testing {

// The locked-file error of SQLite. Tests pair it with a validation error to tell the failures
// worth waiting out from those that are not.
inline qel_metrics_store::MetricsStoreError busy_error() {
  return qel_metrics_store::MetricsStoreError::sqlite({SQLITE_BUSY, SQLITE_BUSY, "database is locked"});
}

// Points go from queue_points to pending and, on a successful write_batch, on to written. Tests
// steer it through the public fields: role_error and norms_error stay in force until reset,
// whereas batch_errors are used up one per call.
class FakeRunnerStore final : public runner::RunnerStore {
 public:
  void clear_busy() override { ++busy_clears; }
  // The end is exclusive: with measure_until_ts at 100, now = 99 gives true and now = 100 gives
  // false. Unset means no measuring.
  bool measure_until(std::int64_t now) override { return measure_until_ts && *measure_until_ts > now; }
  // Both time arguments are ignored, so a stale or fresh service has to be scripted through
  // service_owns. A caller that is itself the service gets false in any case.
  bool service_owns_store(bool is_service, std::int64_t, std::int64_t) override { return !is_service && service_owns; }
  std::optional<std::int64_t> service_heartbeat() override { return heartbeat; }
  bool service_alive() override { return alive; }
  runner::StoreResult<void> take_writer_role(std::int64_t) override {
    // Counted before the error check, so refused attempts show up too. read_norms and write_batch
    // count the same way.
    ++role_takes;
    if (role_error) return std::unexpected(*role_error);
    return {};
  }
  runner::StoreResult<std::vector<qel_metrics_store::NormRow>> read_norms() override {
    ++norm_reads;
    if (norms_error) return std::unexpected(*norms_error);
    return norms;
  }
  runner::StoreResult<void> set_meta(std::string_view key, std::string_view value) override {
    meta[std::string(key)] = std::string(value);
    return {};
  }
  runner::StoreResult<void> delete_meta(std::string_view key) override {
    meta.erase(std::string(key));
    // Records the key even if meta did not hold it, so a test can see the request itself and not
    // just its effect.
    deleted.emplace_back(key);
    return {};
  }
  void queue_points(std::int64_t now, std::span<const runner::Sample> samples) override {
    // Every sample of one call gets the same timestamp. The braces fill Queued by position, so its
    // field order matters here.
    for (const auto& s : samples) pending.push_back({s.first, now, s.second});
  }
  void queue_moments(std::vector<qel_metrics_store::Moment> moments) override {
    for (auto& m : moments) pending_moment_list.push_back(std::move(m));
  }
  // A scripted failure returns before pending is touched, so the points pile up for the next call.
  // With two errors queued and one point added before each call, the third call writes 3.
  runner::StoreResult<std::uint64_t> write_batch(std::int64_t) override {
    ++batch_calls;
    if (!batch_errors.empty()) {
      auto error = batch_errors.front();
      batch_errors.pop_front();
      return std::unexpected(error);
    }
    // Taken before the clear, after which the size would read 0.
    const auto n = pending.size();
    for (auto& p : pending) written.push_back(std::move(p));
    pending.clear();
    return n;
  }
  // Moments are counted and then discarded; unlike points, they leave no written list to inspect.
  runner::StoreResult<std::uint64_t> flush_moments() override {
    const auto n = pending_moment_list.size();
    pending_moment_list.clear();
    return n;
  }
  std::uint64_t pending_points() const override { return pending.size(); }
  std::uint64_t pending_moments() const override { return pending_moment_list.size(); }
  std::uint64_t dropped_points() const override { return dropped; }

  struct Queued {
    std::string key;
    std::int64_t ts;
    double value;
  };
  // Looks at written points alone; those still pending are not counted.
  std::size_t written_with_key(std::string_view key) const {
    std::size_t n = 0;
    for (const auto& p : written) n += p.key == key ? 1 : 0;
    return n;
  }

  std::optional<std::int64_t> measure_until_ts;
  bool service_owns = false;
  std::optional<std::int64_t> heartbeat;
  bool alive = false;
  std::optional<qel_metrics_store::MetricsStoreError> role_error;
  // Used front first, one for each write_batch call. Once it is empty, writes succeed.
  std::deque<qel_metrics_store::MetricsStoreError> batch_errors;
  std::vector<Queued> pending;
  std::vector<Queued> written;
  std::vector<qel_metrics_store::Moment> pending_moment_list;
  std::map<std::string, std::string> meta;
  std::vector<std::string> deleted;
  std::vector<qel_metrics_store::NormRow> norms;
  std::optional<qel_metrics_store::MetricsStoreError> norms_error;
  int norm_reads = 0;
  int busy_clears = 0;
  int role_takes = 0;
  int batch_calls = 0;
  // Set by the test and not derived from the queues. Raising it from 2 to 7 during an overload,
  // for example, is reported as 5 lost points.
  std::uint64_t dropped = 0;
};

}  // namespace qel_executor::collector::testing

namespace qel_executor::collector::testing {

// Lends a test's fake to the runner, which owns what its opener returns.
class LentStore final : public runner::RunnerStore {
 public:
  // Keeps a reference, so the fake must outlive the runner that owns this wrapper. In return the
  // test can still read the fake's counters and lists after the runner has destroyed its store.
  explicit LentStore(FakeRunnerStore& fake) : f_(fake) {}
  void clear_busy() override { f_.clear_busy(); }
  bool measure_until(std::int64_t now) override { return f_.measure_until(now); }
  bool service_owns_store(bool s, std::int64_t now, std::int64_t stale) override {
    return f_.service_owns_store(s, now, stale);
  }
  std::optional<std::int64_t> service_heartbeat() override { return f_.service_heartbeat(); }
  bool service_alive() override { return f_.service_alive(); }
  runner::StoreResult<void> take_writer_role(std::int64_t now) override { return f_.take_writer_role(now); }
  runner::StoreResult<std::vector<qel_metrics_store::NormRow>> read_norms() override { return f_.read_norms(); }
  runner::StoreResult<void> set_meta(std::string_view k, std::string_view v) override { return f_.set_meta(k, v); }
  runner::StoreResult<void> delete_meta(std::string_view k) override { return f_.delete_meta(k); }
  void queue_points(std::int64_t now, std::span<const runner::Sample> s) override { f_.queue_points(now, s); }
  void queue_moments(std::vector<qel_metrics_store::Moment> m) override { f_.queue_moments(std::move(m)); }
  runner::StoreResult<std::uint64_t> write_batch(std::int64_t now) override { return f_.write_batch(now); }
  runner::StoreResult<std::uint64_t> flush_moments() override { return f_.flush_moments(); }
  std::uint64_t pending_points() const override { return f_.pending_points(); }
  std::uint64_t pending_moments() const override { return f_.pending_moments(); }
  std::uint64_t dropped_points() const override { return f_.dropped_points(); }

 private:
  FakeRunnerStore& f_;
};

}  // namespace qel_executor::collector::testing
