/*
 * Measures processor and disk load through performance counters. open_query finds the volumes,
 * adds the counters and moves the query with its counter numbers into a LoadSampler; collect then
 * refreshes the query once and reads each value by its number. A failure to open is kept in the
 * sampler and comes out of each collect call.
 */
#include <algorithm>

#include <fmt/format.h>

#include "tools/load_guard.hpp"

namespace qel_techlog_server::tools::index_techlog::load_guard {

namespace perf = qel_platform::perf;

namespace {

constexpr std::string_view processor_counter = "\\Processor Information(_Total)\\% Processor Time";

// For an instance `C:` and the idle counter this gives `\LogicalDisk(C:)\% Idle Time`.
std::string disk_counter(const perf::PerfVolume& volume, std::string_view counter) {
  return fmt::format("\\LogicalDisk({})\\{}", volume.instance, counter);
}

LoadSampler not_opened(const perf::PerfError& error) {
  return LoadSampler::failed(fmt::format("PDH counters not opened: {}", error.text()));
}

}  // namespace

std::expected<LoadSample, std::string> LoadSampler::collect() {
  if (!query_) return std::unexpected(error_);
  auto collected = query_->collect();
  if (!collected) return std::unexpected(collected.error().text());
  LoadSample sample;
  for (const auto& volume : volumes_) {
    DiskLoad disk{.name = volume.volume.name};
    // An idle time of 30 gives 70 busy; a reading just over 100 is clamped to 0 busy. Without a
    // reading `busy` stays empty, so the threshold test skips it.
    if (auto idle = query_->value(volume.idle)) disk.busy = std::clamp(100.0 - *idle, 0.0, 100.0);
    disk.queue = query_->value(volume.queue);
    sample.disks.push_back(std::move(disk));
  }
  sample.cpu = query_->value(cpu_);
  return sample;
}

LoadSampler open_query(perf::PerfCounters& counters, const std::vector<std::filesystem::path>& paths) {
  std::vector<perf::PerfVolume> volumes;
  for (const auto& path : paths) {
    // Empty paths and paths without a known volume are passed over; with none left, the processor
    // is still watched.
    if (path.empty()) continue;
    auto volume = counters.volume_of(path);
    if (!volume) continue;
    const auto seen = std::ranges::any_of(volumes, [&](const auto& v) { return v.instance == volume->instance; });
    if (!seen) volumes.push_back(std::move(*volume));
  }
  auto query = counters.open_query();
  if (!query) return not_opened(query.error());
  auto cpu = (*query)->add_counter(processor_counter);
  if (!cpu) return not_opened(cpu.error());
  std::vector<LoadSampler::Volume> watched;
  for (auto& volume : volumes) {
    auto idle = (*query)->add_counter(disk_counter(volume, "% Idle Time"));
    // One disk counter that can't be added fails the whole sampler, the processor included.
    if (!idle) return not_opened(idle.error());
    auto queue = (*query)->add_counter(disk_counter(volume, "Avg. Disk Queue Length"));
    if (!queue) return not_opened(queue.error());
    watched.push_back({std::move(volume), *idle, *queue});
  }
  return LoadSampler(std::move(*query), *cpu, std::move(watched));
}

}  // namespace qel_techlog_server::tools::index_techlog::load_guard
