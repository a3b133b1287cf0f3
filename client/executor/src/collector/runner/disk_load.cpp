/*
 * Follows overload of the disk that holds the metric data and keeps at most one open episode of
 * it. observe() feeds disk samples to the gate, and the gate's answer decides whether a failed
 * batch may be postponed. postpone() opens an episode and counts locked batches in it;
 * watch_episode() closes it once the gate reports no overload or a different one. An episode is
 * identified by the start time of its overload, and the batch flush calls observe() before its
 * write and watch_episode() after it.
 */
#include "qel_executor/collector/runner/disk_load.hpp"

#include <fmt/format.h>

#include "qel_observability/log.hpp"

namespace qel_executor::collector::runner::disk_load {
namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel::collector";
constexpr std::int64_t kAlertAfterS = 1800;
constexpr std::string_view kJob = "collector.batch_write";

// A series that is absent from the step gives nullopt, which reaches the gate as no reading and
// not as zero.
std::optional<double> first_value(std::span<const Sample> samples, const std::string& key) {
  for (const auto& [name, value] : samples) {
    if (name == key) return value;
  }
  return std::nullopt;
}

// Compares whole path components, so a mount at /data contains /data/metrics but not /database,
// which a plain prefix test would accept.
bool contains(const std::filesystem::path& mount, const std::filesystem::path& path) {
  auto m = mount.begin();
  auto p = path.begin();
  for (; m != mount.end(); ++m, ++p) {
    if (m->empty()) continue;  // the trailing separator of "/data/"
    if (p == path.end() || *m != *p) return false;
  }
  return true;
}

// The start time is unsigned; clamping keeps a value above INT64_MAX from turning negative in the
// signed arithmetic on it.
std::int64_t since_of(const DiskOverload& overload) {
  return overload.since_unix > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                                       : static_cast<std::int64_t>(overload.since_unix);
}

// Needs an open episode, which both callers check first. The report goes out before the reset
// because it reads the episode.
void close_episode(DiskLoad& load, std::int64_t now, std::uint64_t dropped) {
  overload::report_overload_end(load.episode->report, now, dropped);
  load.episode.reset();
}

// Sends one alert per episode, from 1800 s on: 1799 s is still silent. It runs only when a batch
// is postponed, so passing time alone does not raise it.
void alert_once(Episode& episode, const DiskOverload& overload, std::int64_t now, std::uint64_t pending) {
  const std::int64_t lasted = now - episode.report.since;
  if (episode.alert_sent || lasted < kAlertAfterS) return;
  episode.alert_sent = true;
  log::error("qel::alert",
             fmt::format("data disk overloaded for over {} minutes: metric writes still fail with database is locked",
                         kAlertAfterS / 60),
             {{"tags.fingerprint", "collector.batch_write: data disk overloaded"},
              {"tags.job", kJob},
              {"volume", episode.report.volume},
              {"lasted_s", lasted},
              {"peak_ms", overload.peak_ms},
              {"locked_batches", episode.report.locked_batches},
              {"pending", pending}});
}

}  // namespace

std::optional<std::string> data_volume(const std::filesystem::path& path, std::span<const qel_platform::Disk> disks) {
  std::error_code error;
  // Resolves links in the existing part of the path, so a linked data folder is matched to the
  // disk it really lies on. If that fails, the path is only made absolute and normalized as text.
  auto absolute = std::filesystem::weakly_canonical(path, error);
  if (error) absolute = std::filesystem::absolute(path, error).lexically_normal();
  const qel_platform::Disk* best = nullptr;
  for (const auto& disk : disks) {
    if (!contains(disk.mount_point, absolute)) continue;
    // The longest mount point wins: with / and /data both matching /data/metrics, /data is chosen.
    if (!best || disk.mount_point.size() > best->mount_point.size()) best = &disk;
  }
  return best ? qel_platform::volume_label(best->mount_point) : std::nullopt;
}

void observe(const DiskLoad& load, std::span<const Sample> samples) {
  const auto key = [&](std::string_view series) { return fmt::format("disk.{}.{}", load.volume, series); };
  load.gate.observe_disk(load.volume, {.read_ms = first_value(samples, key("read_ms")),
                                       .write_ms = first_value(samples, key("write_ms")),
                                       .queue = first_value(samples, key("queue"))});
}

// An overload held too long counts as none here, so batches are no longer put off for it although
// the disk is still overloaded.
std::optional<DiskOverload> fresh_overload(const DiskLoad& load) {
  auto overload = load.gate.disk_overload();
  if (overload && overload->held_too_long) return std::nullopt;
  return overload;
}

void postpone(DiskLoad& load, const DiskOverload& overload, std::int64_t now, Backlog backlog) {
  const std::int64_t since = since_of(overload);
  // A different start time means a new overload, so the old episode is reported and closed before
  // its successor opens.
  if (load.episode && load.episode->report.since != since) close_episode(load, now, backlog.dropped);
  if (!load.episode) {
    // Remembers how many points had been dropped before the episode, so that later losses can be
    // counted from there.
    load.episode = Episode{.report = {.volume = overload.volume, .since = since, .lost_at_start = backlog.dropped}};
  }
  auto& episode = *load.episode;
  episode.report.locked_batches += 1;
  log::info(kTarget, "batch postponed: data disk overloaded and the store file is locked; points stay in memory",
            {{"volume", episode.report.volume},
             {"pending", backlog.pending},
             {"locked", episode.report.locked_batches}});
  alert_once(episode, overload, now, backlog.pending);
}

void watch_episode(DiskLoad& load, std::int64_t now, std::uint64_t dropped) {
  if (!load.episode) return;
  auto& report = load.episode->report;
  // Asks the gate directly, not through fresh_overload(), which would hide an overload held too
  // long and close the episode while it still lasts.
  const auto overload = load.gate.disk_overload();
  if (!overload || since_of(*overload) != report.since) {
    close_episode(load, now, dropped);
    return;
  }
  if (!overload->held_too_long || report.writes_resumed) return;
  // With 100 dropped at the start and 120 now, 20 were lost. A total below the baseline gives 0
  // instead of wrapping round.
  const std::uint64_t lost = dropped > report.lost_at_start ? dropped - report.lost_at_start : 0;
  const std::string loss =
      lost > 0 ? fmt::format("{} oldest points dropped so far", lost) : std::string("no points lost so far");
  log::warn(kTarget,
            fmt::format("disk {}: still overloaded after {} min; writes resumed, {}", report.volume,
                        (now - report.since) / 60, loss),
            {{"volume", report.volume},
             {"since_unix", report.since},
             {"released_unix", now},
             {"locked_batches", report.locked_batches},
             {"lost_points", lost}});
  report.writes_resumed = true;
  // Moves the baseline up, so points already named in this warning are not part of later loss
  // counts.
  report.lost_at_start = dropped;
}

}  // namespace qel_executor::collector::runner::disk_load
