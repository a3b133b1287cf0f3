/*
 * Samples the machine's processor, memory, network, disk and performance counter figures into a
 * list of points. The constructor takes the first readings, and each collection then reports rates
 * against the readings kept from the time before. Disks and interfaces are listed at construction
 * and again on rediscovery, so new ones stay unseen in between.
 */
#include <algorithm>

#include <fmt/format.h>

#include "qel_base/unicode.hpp"
#include "qel_executor/collector/host/host.hpp"

namespace qel_executor::collector::host {
namespace {

constexpr double kMib = 1.0 / 1048576.0;

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) * kMib; }

}  // namespace

std::vector<std::string> volume_texts(const std::vector<Volume>& volumes) {
  std::vector<std::string> texts;
  for (const auto& volume : volumes) texts.push_back(volume.label);
  return texts;
}

HostSampler::HostSampler(std::shared_ptr<const qel_platform::Clock> clock,
                         std::shared_ptr<qel_platform::perf::PerfCounters> counters, HostSources sources)
    : clock_(std::move(clock)), sources_(std::move(sources)), system_(sources_.proc_root) {
  system_.refresh_processors();
  system_.refresh_memory();
  disks_ = qel_platform::list_disks(sources_.proc_root, sources_.sys_root);
  rebuild_volumes();
  // Built only after rebuild_volumes, because the counters need the volume labels from the start.
  counters_.emplace(std::move(counters), volume_texts(volumes_));
  interfaces_ = qel_platform::host_info::network_interfaces(sources_.proc_root);
}

// Also replaces the stored network byte counts, so the next rates are measured from the readings
// taken here.
void HostSampler::rediscover() {
  disks_ = qel_platform::list_disks(sources_.proc_root, sources_.sys_root);
  rebuild_volumes();
  interfaces_ = qel_platform::host_info::network_interfaces(sources_.proc_root);
}

// Leaves out disks without a label or with a total size of zero. A mount point that is not valid
// UTF-8 keeps its entry but with an empty path.
void HostSampler::rebuild_volumes() {
  volumes_.clear();
  for (const auto& disk : disks_) {
    const auto label = volume_label(disk.mount_point);
    if (disk.total_bytes == 0 || !label) continue;
    const bool valid = qel_base::unicode::is_valid_utf8(disk.mount_point);
    volumes_.push_back({*label, valid ? disk.mount_point : std::string()});
  }
}

// Sums the growth of the byte counters over the known interfaces. One that has vanished is skipped
// and keeps its old reading in case it returns.
void HostSampler::append_network(Points& points, double interval_s) {
  const auto now = qel_platform::host_info::network_interfaces(sources_.proc_root);
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
  for (auto& known : interfaces_) {
    const auto it = std::ranges::find(now, known.name, &qel_platform::host_info::NetworkInterface::name);
    if (it == now.end()) continue;
    // A counter that went backwards, say from 1000 to 200 after a reset, adds 0 instead of
    // wrapping round as an unsigned difference. The 200 then becomes the new base.
    received += it->received_bytes >= known.received_bytes ? it->received_bytes - known.received_bytes : 0;
    sent += it->sent_bytes >= known.sent_bytes ? it->sent_bytes - known.sent_bytes : 0;
    known.received_bytes = it->received_bytes;
    known.sent_bytes = it->sent_bytes;
  }
  // The bases are already updated at this point, so a call without an interval still prepares the
  // next one. Later, 10 MiB received over 5 s gives 2.
  if (interval_s <= 0) return;
  points.emplace_back("net.rx", mib(received) / interval_s);
  points.emplace_back("net.tx", mib(sent) / interval_s);
}

// The first call has no earlier time to measure from, so it yields no processor or network points,
// while memory and disk space are reported at once.
void HostSampler::collect(Points& points) {
  const auto now = clock_->steady_now();
  const auto previous = std::exchange(last_collect_, now);
  system_.refresh_processors();
  system_.refresh_memory();
  double interval_s = 0;
  if (previous) {
    interval_s = std::chrono::duration<double>(now - *previous).count();
    points.emplace_back("cpu.total", static_cast<double>(system_.total_usage()));
    const auto& processors = system_.processors();
    // Taking the maximum of an empty range is undefined, so the core figures are left out when no
    // processor is listed.
    if (!processors.empty()) {
      const auto busiest = std::ranges::max(processors, {}, &qel_platform::host_info::Processor::usage);
      const auto busy = std::ranges::count_if(processors, [](const auto& p) { return p.usage >= 90.0F; });
      points.emplace_back("cpu.cores.max", static_cast<double>(busiest.usage));
      points.emplace_back("cpu.cores.busy", static_cast<double>(busy));
    }
  }
  const auto& memory = system_.memory();
  // Capping the available amount at the total keeps the unsigned subtraction from wrapping: if
  // more is reported available than exists, the used amount is 0.
  points.emplace_back("mem.used", mib(memory.total_bytes - std::min(memory.available_bytes, memory.total_bytes)));
  points.emplace_back("mem.available", mib(memory.available_bytes));
  points.emplace_back("mem.swap", mib(memory.swap_used_bytes));
  append_network(points, previous ? interval_s : 0);
  for (auto& disk : disks_) qel_platform::refresh_space(disk);
  rebuild_volumes();
  for (const auto& disk : disks_) {
    if (const auto label = volume_label(disk.mount_point)) {
      points.emplace_back(fmt::format("disk.{}.free", *label), mib(disk.available_bytes));
    }
  }
  counters_->collect(volume_texts(volumes_), points);
}

}  // namespace qel_executor::collector::host
