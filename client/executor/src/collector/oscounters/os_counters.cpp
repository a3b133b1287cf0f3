/*
 * Turns PDH counter readings and process table entries into metric points. A collection first
 * brings the query in line with the wanted volumes, opens it if need be, takes one PDH sample and
 * then reads the counters from that sample. Failures are counted per key in a map that outlives
 * single collections, so a warning comes at the third failure in a row while the others stay at
 * debug level.
 */
#include <algorithm>

#include <fmt/format.h>

#include "qel_executor/collector/oscounters/windows.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::oscounters::windows {
namespace {

namespace log = qel_observability;
constexpr std::string_view kLogTarget = "qel::collector";
// Shares the failure map with the series keys. It lacks the "disk." prefix, so a change of volumes
// leaves its count alone.
constexpr std::string_view kCollectKey = "pdh.collect";
constexpr double kMib = 1.0 / 1048576.0;

// True exactly at the third failure in a row.
bool note_failure(FailureCounts& failures, const std::string& key) {
  auto& count = failures[key];
  const bool third = count == 2;
  // Holding at 255 means the count never passes 2 again by itself, so a long outage warns once.
  // Erasing the key after a success starts a new run.
  if (count < 255) ++count;
  return third;
}

// The volume of a "disk.‹volume›.…" key.
std::optional<std::string_view> disk_volume(std::string_view key) {
  if (key.size() < 5 || !key.starts_with("disk.")) return std::nullopt;
  key.remove_prefix(5);
  // "disk.C.read_ms" gives "C"; without a second dot the whole rest is taken. The view points into
  // the caller's key.
  return key.substr(0, key.find('.'));
}

}  // namespace

void read_counter(Points& points, FailureCounts& failures, const std::string& key,
                  const std::expected<double, CounterValueError>& value, double scale) {
  if (value) {
    failures.erase(key);
    points.emplace_back(key, *value * scale);
    return;
  }
  const auto error = to_string(value.error());
  log::debug(kLogTarget, "PDH value not taken", {{"key", key}, {"error", error}});
  if (note_failure(failures, key)) {
    log::warn(kLogTarget, "PDH value repeatedly unavailable", {{"key", key}, {"error", error}});
  }
}

OsCounters::OsCounters(std::shared_ptr<qel_platform::perf::PerfCounters> source, std::vector<std::string> volumes)
    : volumes_(std::move(volumes)), query_(std::move(source)) {
  query_.reopen(backoff_, volumes_);
}

void OsCounters::change_volumes(const std::vector<std::string>& volumes) {
  std::erase_if(failures_, [&](const auto& entry) {
    const auto volume = disk_volume(entry.first);
    return volume && std::ranges::find(volumes, *volume) == volumes.end();
  });
  volumes_ = volumes;
  // Counters are fixed when the query opens, so an open query must be closed to pick up the new
  // list. One that is not open keeps its pending wait.
  if (query_.is_open()) {
    query_.close();
    backoff_ = ReopenBackoff{};
  }
}

void OsCounters::collect(const std::vector<std::string>& volumes, Points& points) {
  if (volumes != volumes_) change_volumes(volumes);
  if (!query_.reopen(backoff_, volumes_)) return;
  if (auto collected = query_.collect(); !collected) {
    const auto error = collected.error().text();
    log::debug(kLogTarget, "PDH collect failed", {{"error", error}});
    if (note_failure(failures_, std::string(kCollectKey))) {
      log::warn(kLogTarget, "PDH collect repeatedly failed", {{"error", error}});
    }
    // The query stays open, and no points are added from this round.
    return;
  }
  failures_.erase(std::string(kCollectKey));
  read_counter(points, failures_, "cpu.queue", query_.value(query_.queue_counter()), 1.0);
  for (const auto& volume : query_.volumes()) {
    const auto key = [&](std::string_view series) { return fmt::format("disk.{}.{}", volume.volume, series); };
    // PDH gives latency in seconds, so 0.004 becomes 4 ms. The byte rates are scaled to MiB per
    // second: 5242880 becomes 5.
    read_counter(points, failures_, key("read_ms"), query_.value(volume.read_latency), 1000.0);
    read_counter(points, failures_, key("write_ms"), query_.value(volume.write_latency), 1000.0);
    read_counter(points, failures_, key("queue"), query_.value(volume.queue), 1.0);
    read_counter(points, failures_, key("read_bytes"), query_.value(volume.read_rate), kMib);
    read_counter(points, failures_, key("write_bytes"), query_.value(volume.write_rate), kMib);
  }
}

bool sample_process(const qel_platform::process::ProcessTable& table, Points& points, const WatchedProcess& process) {
  const auto found = table.processes().find(process.pid);
  // A pid absent from the table adds no points, and the false result tells the caller so.
  if (found == table.processes().end()) return false;
  points.emplace_back(fmt::format("proc.{}.{}.cpu", process.kind, process.pid),
                      static_cast<double>(found->second.cpu_usage));
  points.emplace_back(fmt::format("proc.{}.{}.mem", process.kind, process.pid),
                      static_cast<double>(found->second.memory_bytes) / 1048576.0);
  return true;
}

}  // namespace qel_executor::collector::oscounters::windows
