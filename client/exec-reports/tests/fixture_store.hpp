// A generated month of a server's history: hourly series, raw points of
// the last hour, change and level moments, and operation hours of two
// infobases.
#pragma once

#include <map>
#include <stdexcept>
#include <tuple>
#include <string>
#include <vector>

#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/ops_write.hpp"
#include "qel_metrics_store/sketch.hpp"
#include "qel_metrics_store/write.hpp"

namespace qel_exec_reports::testing {

// Series ids that fill_month hands back, so that a test can address the hourly and raw data
// without looking the keys up again. They stay 0 until ensure_series has returned.
struct FixtureIds {
  std::int64_t cpu = 0;
  std::int64_t errors = 0;
  std::int64_t memory = 0;
};

// Unwraps a result or throws with the store's error text, so that a failed fixture write stops the
// test instead of leaving it to run on partial data. The value is moved out of the by-value
// parameter; a result with a void value type returns nothing.
template <class R>
auto must(R result) {
  if (!result) throw std::runtime_error(qel_metrics_store::to_string(result.error()));
  if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*result);
}

// Hours of [from, from + days) for each of `infobases`, `operations` per
// infobase, all of source techlog.
inline void write_operation_hours(qel_metrics_store::MetricsStore& store, std::int64_t from, int days,
                                  const std::vector<std::string>& infobases, int operations, const std::string& rules) {
  for (int hour = 0; hour < days * 24; ++hour) {
    for (const auto& infobase : infobases) {
      // One batch holds the operations of one infobase in one hour, so it is rebuilt inside both
      // loops and written once its operations are in.
      qel_metrics_store::OperationHour batch{"techlog", infobase, rules, {}, from + hour * 3600};
      for (int op = 0; op < operations; ++op) {
        qel_metrics_store::Sketch sketch;
        // Durations differ by operation and by hour of day and repeat daily: operation 1 at hour 5
        // starts at 1000 + (37 + 5) * 100 = 5200 us.
        const std::uint64_t base = 1000 + static_cast<std::uint64_t>(op * 37 + hour % 24) * 100;
        for (std::uint64_t i = 0; i < 5; ++i) sketch.add(base + i * 50);
        qel_metrics_store::OperationHourStats stats;
        stats.operation = "Документ.Операция" + std::to_string(op);
        stats.kind = op % 2 == 0 ? "posting" : "form_open";
        stats.op_count = 5;
        // The five samples are base, base + 50 and so on up to base + 200, so the offsets add up
        // to 500. For base 5200 the sum is 26500. Change this and max_us together with the
        // sampling loop, or the stats will contradict the sketch.
        stats.sum_us = static_cast<std::int64_t>(base * 5 + 500);
        stats.min_us = static_cast<std::int64_t>(base);
        stats.max_us = static_cast<std::int64_t>(base + 200);
        stats.sketch = sketch.encode();
        batch.operations.push_back(std::move(stats));
      }
      must(qel_metrics_store::ops_write::write_operation_hour(store, batch));
    }
  }
}

// Execution times of one operation within one hour. The defaults put a run under the same source
// and rules as the month fixture; tests of another source set both fields.
struct OperationRun {
  std::string infobase;
  std::string operation;
  std::string kind;
  std::vector<std::uint64_t> durations_us;
  std::string rules = "r1";
  std::string source = "techlog";
};

// One hour of operations with the given execution times; a later write of
// the same infobase, source and rules in that hour replaces the earlier.
inline void write_operations(qel_metrics_store::MetricsStore& store, std::int64_t hour, const std::vector<OperationRun>& runs) {
  // Runs are grouped before anything is written, because two writes with the same source, infobase
  // and rules would leave just the second one's operations in the hour.
  std::map<std::tuple<std::string, std::string, std::string>, qel_metrics_store::OperationHour> batches;
  for (const auto& run : runs) {
    qel_metrics_store::Sketch sketch;
    std::int64_t sum = 0;
    for (const auto us : run.durations_us) {
      sketch.add(us);
      sum += static_cast<std::int64_t>(us);
    }
    qel_metrics_store::OperationHourStats stats;
    stats.operation = run.operation;
    stats.kind = run.kind;
    stats.op_count = static_cast<std::int64_t>(run.durations_us.size());
    stats.sum_us = sum;
    stats.min_us = static_cast<std::int64_t>(sketch.min());
    stats.max_us = static_cast<std::int64_t>(sketch.max());
    stats.sketch = sketch.encode();
    auto& batch = batches[{run.source, run.infobase, run.rules}];
    // Sets the identity fields on the first run of a group and again on later ones. The operations
    // gathered so far are moved into the new value first, so the assignment keeps them.
    batch = {run.source, run.infobase, run.rules, std::move(batch.operations), hour};
    batch.operations.push_back(std::move(stats));
  }
  for (const auto& [key, batch] : batches) must(qel_metrics_store::ops_write::write_operation_hour(store, batch));
}

// Fills 30 days starting at `from` and returns the ids of the three series. Series are created
// first because buckets and points refer to them by id.
inline FixtureIds fill_month(qel_metrics_store::MetricsStore& store, std::int64_t from) {
  namespace ms = qel_metrics_store;
  FixtureIds ids;
  ids.cpu = must(ms::ensure_series(store, "cpu.total", "%", "os_counters"));
  ids.errors = must(ms::ensure_series(store, "eventlog.Бух.errors", "", "eventlog"));
  ids.memory = must(ms::ensure_series(store, "mem.available", "", "qel_session"));
  std::vector<ms::SeriesBucket> hours;
  for (int hour = 0; hour < 30 * 24; ++hour) {
    // The middle value climbs from 20 at the first hour of a day to 43 at the last, then starts
    // again, which gives a daily shape that is easy to predict.
    const double cpu = 20.0 + (hour % 24);
    hours.push_back({ids.cpu, from + hour * 3600, cpu - 5, cpu, cpu + 5, 360});
    // Errors get a bucket at hours 0, 6, 12 and 18 of each day, four a day. With the middle value
    // 2 and one sample, a day totals 8, a number that tests rely on.
    if (hour % 6 == 0) hours.push_back({ids.errors, from + hour * 3600, 1, 2, 3, 1});
  }
  must(ms::write_buckets(store, ms::Layer::Hour, hours));
  const std::int64_t last_hour = from + 30 * 86400 - 3600;
  std::vector<ms::Point> raw;
  // 360 points at 10-second steps fill the last hour exactly: the final one lies 10 seconds before
  // the month ends, with the value 4455.
  for (int i = 0; i < 360; ++i) raw.push_back({ids.memory, last_hour + i * 10, 4096.0 + i});
  must(ms::write_points(store, raw, last_hour + 3600));
  // The moments fall 1, 10 and 20 days after `from`, well apart. The platform update carries JSON
  // details and names no infobase, so both optional fields occur set and unset.
  const std::vector<ms::Moment> moments{
      {"settings_change", "info", "collector", from + 86400, "Изменены настройки", std::nullopt, "Бух"},
      {"platform_update", "warn", "collector", from + 10 * 86400, "Обновлена платформа", "{\"to\":\"8.3.25\"}", std::nullopt},
      {"threshold", "error", "eventlog", from + 20 * 86400, "Много ошибок", std::nullopt, "Бух"},
  };
  must(ms::moments::write_moments(store, moments));
  write_operation_hours(store, from, 30, {"Бух", "ЗУП"}, 3, "r1");
  return ids;
}

}  // namespace qel_exec_reports::testing
