// A second process on one metrics file for the tests:
//   write <store> <series> <count>  writes one point per transaction and
//                                   prints "committed <ts>" after each commit;
//   hold <lock file>                holds the lock file and prints "held" or
//                                   "busy", then waits for its input to close;
//   month <store>                   writes thirty days of five-minute and hour
//                                   buckets ending now for the processor, its
//                                   cores, the run queue and free memory, with
//                                   two stretches left out, and a few moments
//                                   of the last days, and prints "done".
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_platform/clock.hpp"

namespace {

// Every point goes through its own write_points call, which gives it its own transaction. The
// clock is read once, so times run one second apart from an hour ago: a count of 3 writes now -
// 3600, now - 3599 and now - 3598. A store error ends the run with status 2.
int write_mode(const char* path, const char* series, long count) {
  auto store = qel_metrics_store::MetricsStore::open(path, {}, qel_platform::system_clock());
  if (!store) {
    std::cout << "error " << to_string(store.error()) << std::endl;
    return 2;
  }
  auto id = qel_metrics_store::ensure_series(*store, series, "n", "test");
  if (!id) {
    std::cout << "error " << to_string(id.error()) << std::endl;
    return 2;
  }
  const std::int64_t now = qel_platform::unix_seconds(store->clock());
  for (long i = 0; i < count; ++i) {
    const qel_metrics_store::Point point{*id, now - 3600 + i, static_cast<double>(i)};
    if (auto written = qel_metrics_store::write_points(*store, std::span(&point, 1), now); !written) {
      std::cout << "error " << to_string(written.error()) << std::endl;
      return 2;
    }
    // Printed only after write_points has returned success, and std::endl flushes at once, so a
    // time that the reading process sees belongs to a point already committed.
    std::cout << "committed " << point.ts << std::endl;
  }
  std::cout << "done" << std::endl;
  return 0;
}

// The wave swings around base by swing in both directions, with a small ripple added on top.
struct MonthSeries {
  const char* name;
  const char* unit;
  double base;
  double swing;
};

// A daily wave per series; the stretches are left out as the collector's gaps.
int month_mode(const char* path) {
  using qel_metrics_store::Layer;
  auto store = qel_metrics_store::MetricsStore::open(path, {}, qel_platform::system_clock());
  if (!store) {
    std::cout << "error " << to_string(store.error()) << std::endl;
    return 2;
  }
  // Floored to 300 s so that every bucket start in the loop below falls on the five-minute grid,
  // as write_buckets refuses any other.
  const std::int64_t now = qel_metrics_store::bucket_start(qel_platform::unix_seconds(store->clock()), 300);
  const std::int64_t from = now - 30 * 86400;
  // Both gaps include their start and exclude their end: six hours beginning ten days before now,
  // and two hours from 2 days 3 hours to 2 days 1 hour before now.
  const auto left_out = [&](std::int64_t ts) {
    return (ts >= now - 10 * 86400 && ts < now - 10 * 86400 + 6 * 3600) || (ts >= now - 2 * 86400 - 3 * 3600 && ts < now - 2 * 86400 - 3600);
  };
  const MonthSeries all[] = {{"cpu.total", "%", 45, 30},     {"cpu.queue", "", 2, 2},      {"mem.available", "МБ", 6000, 2500},
                             {"cpu.core.0", "%", 50, 40},    {"cpu.core.1", "%", 40, 30},  {"cpu.core.2", "%", 30, 25},
                             {"cpu.core.3", "%", 20, 15}};
  for (const auto& s : all) {
    auto id = qel_metrics_store::ensure_series(*store, s.name, s.unit, "os_counters");
    if (!id) {
      std::cout << "error " << to_string(id.error()) << std::endl;
      return 2;
    }
    std::vector<qel_metrics_store::SeriesBucket> five;
    // The map keeps the hours in ascending order and gets an entry only when a value is added, so
    // a fully skipped hour has no bucket and vs.front() below has an element to read.
    std::map<std::int64_t, std::vector<double>> hours;
    // Thirty days hold 8640 steps of 300 s; the gaps take out 72 and 24 of them, which leaves 8544
    // buckets per series.
    for (std::int64_t ts = from; ts < now; ts += 300) {
      if (left_out(ts)) continue;
      // One full sine per UTC day, with its top at 06:00 and its bottom at 18:00. For cpu.total
      // that is 45 + 30 = 75 and 45 - 30 = 15, before a ripple of less than 6 from the next line.
      const double wave = std::sin(static_cast<double>(ts % 86400) / 86400.0 * 2 * std::numbers::pi);
      const double v = s.base + s.swing * wave + static_cast<double>(ts % 977) / 977.0 * s.swing * 0.2;
      five.push_back({*id, ts, v * 0.9, v, v * 1.1, 5});
      hours[qel_metrics_store::bucket_start(ts, 3600)].push_back(v);
    }
    std::vector<qel_metrics_store::SeriesBucket> hourly;
    for (const auto& [ts, vs] : hours) {
      double sum = 0, lo = vs.front(), hi = vs.front();
      for (double v : vs) sum += v, lo = std::min(lo, v), hi = std::max(hi, v);
      // The hour is built from the five-minute averages: their lowest, mean and highest value,
      // with their number as the sample count. A full hour has 12, and an hour cut by a gap or by
      // either end of the month has fewer.
      hourly.push_back({*id, ts, lo, sum / static_cast<double>(vs.size()), hi, static_cast<std::int64_t>(vs.size())});
    }
    for (auto [layer, buckets] : {std::pair{Layer::FiveMinute, &five}, std::pair{Layer::Hour, &hourly}}) {
      if (auto written = qel_metrics_store::write_buckets(*store, layer, *buckets); !written) {
        std::cout << "error " << to_string(written.error()) << std::endl;
        return 2;
      }
    }
  }
  // The first three lie within eight minutes of each other, at 0, 240 and 480 s; the other two
  // stand alone, 20 hours and 8 days back.
  const qel_metrics_store::Moment moments[] = {
      {"cpu_peak", "warn", "os_counters", now - 3 * 3600, "Процессор занят больше 90 %", std::nullopt, std::nullopt},
      {"cpu_peak", "error", "os_counters", now - 3 * 3600 + 240, "Очередь к процессору выросла", std::nullopt, std::nullopt},
      {"memory_low", "warn", "os_counters", now - 3 * 3600 + 480, "Свободной памяти меньше 1 ГБ", std::nullopt, std::nullopt},
      {"cpu_peak", "warn", "os_counters", now - 20 * 3600, "Процессор занят больше 90 %", std::nullopt, std::nullopt},
      {"memory_low", "error", "os_counters", now - 8 * 86400, "Свободной памяти меньше 1 ГБ", std::nullopt, std::nullopt}};
  if (auto written = qel_metrics_store::moments::write_moments(*store, moments); !written) {
    std::cout << "error " << to_string(written.error()) << std::endl;
    return 2;
  }
  std::cout << "done" << std::endl;
  return 0;
}

// The lock result lives in held until the function returns, so the lock lasts as long as the loop
// below keeps reading. Closing the input ends the loop and lets go of it. A busy answer waits in
// the same way, so the parent handles both cases alike.
int hold_mode(const char* path) {
  auto held = qel_metrics_store::single_writer::hold_lock_file(path);
  if (!held) {
    std::cout << "error " << to_string(held.error()) << std::endl;
    return 2;
  }
  std::cout << (*held ? "held" : "busy") << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // argc counts the program name as well, so write with its three arguments needs 5. A wrong mode
  // or count of arguments falls through to the usage text and status 64, distinct from the 2 of a
  // store error.
  if (mode == "write" && argc == 5) return write_mode(argv[2], argv[3], std::stol(argv[4]));
  if (mode == "hold" && argc == 3) return hold_mode(argv[2]);
  if (mode == "month" && argc == 3) return month_mode(argv[2]);
  std::cerr << "usage: write <store> <series> <count> | hold <lock file> | month <store>\n";
  return 64;
}
