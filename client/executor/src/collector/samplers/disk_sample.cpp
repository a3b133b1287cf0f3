/*
 * Turns a fresh remote disk reading into watch settings, saved target details and one free-space
 * sample. A reading is handled once per version: its figures go to the watch, then target_since
 * finds the moment the target's history starts, save_target stores it, and restore_window refills
 * the forecast window from the metrics store. What was learned stays in tick.state between calls,
 * so the previous target must be compared with the new one before it is overwritten.
 */
#include "qel_exec_history/collector/disk_window.hpp"
#include "qel_executor/collector/runner/runner.hpp"
#include "qel_metrics_store/error.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::runner {
namespace {

namespace log = qel_observability;
namespace ms = qel_metrics_store;
namespace disk_window = qel_exec_history::collector::disk_window;
using qel_exec_history::collector::store::DiskTarget;
using remote_disk::TechlogDiskSample;
constexpr std::string_view kDiskSampleTarget = "qel::collector";
// Seconds the newest window point may lag behind now; a lag of exactly 180 still counts as fresh.
constexpr std::int64_t kStaleWindowS = 180;
constexpr std::uint64_t kDefaultWindowHours = 24;

DiskTarget target_of(const TechlogDiskSample& sample) {
  return {sample.key, sample.path, sample.mountpoint, sample.total_mb, sample.history_hours, sample.profile_fingerprint};
}

// The start must come from the same pacer clock, since the difference is cast to an unsigned
// number and a negative one would turn into a huge value.
std::uint64_t ms_since(const TickContext& tick, std::chrono::steady_clock::time_point started) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(tick.pacer.clock().steady_now() - started).count());
}

void apply_to_watch(TickContext& tick, const TechlogDiskSample& sample) {
  tick.watch.set_disk_key(sample.key);
  tick.watch.set_disk_path(sample.path);
  tick.watch.set_history_hours(sample.history_hours);
  tick.watch.set_techlog_mb(sample.techlog_mb);
  if (tick.state.guard) tick.state.guard->disk_key = sample.key;
}

// Writes the target's details first and the current key second, so a failed first write never
// leaves the current key moved to a target whose details were not stored.
void save_target(TickContext& tick, const TechlogDiskSample& sample, const std::string& json) {
  auto& state = tick.state;
  // The caller replaces disk_target only after this call, so this still sees the previous target.
  // With none in memory the write happens even if the text is unchanged.
  if (state.disk_target && state.disk_target_json == json) return;
  auto saved = tick.store.set_meta("techlog.disk.target." + sample.key, json);
  if (saved) saved = tick.store.set_meta("techlog.disk.current", sample.key);
  if (!saved) {
    log::warn(kDiskSampleTarget, "disk target not saved; kept in memory, retried next sample",
              {{"key", sample.key}, {"error", ms::to_string(saved.error())}});
    // An empty cached text equals no json, which makes the next sample write both keys again.
    state.disk_target_json.reset();
    return;
  }
  state.disk_target_json = json;
}

// Expects the caller to have cleared disk_window_restored when the target or its since changed;
// otherwise a fresh window is taken as already belonging to this target.
void restore_window(TickContext& tick, const TechlogDiskSample& sample, std::int64_t since, std::int64_t now) {
  auto& state = tick.state;
  const auto& window = tick.watch.window();
  // The empty test must come first because back() needs an element. With the last point at 1000,
  // now = 1180 is fresh and now = 1181 is stale.
  const bool stale = window.empty() || now - window.back().ts > kStaleWindowS;
  if (!stale && state.disk_window_restored) return;
  auto* store = tick.store.metrics_store();
  // The restored flag is left as it was, so a later sample tries again once a store is there.
  if (store == nullptr) return;
  // A missing or zero history length falls back to 24 hours, which the read below gets as 24 *
  // 3600 = 86400 seconds.
  const std::uint64_t hours =
      sample.history_hours && *sample.history_hours != 0 ? *sample.history_hours : kDefaultWindowHours;
  const auto started = tick.pacer.clock().steady_now();
  auto points = disk_window::read_counter_points(*store, sample.key, static_cast<std::int64_t>(hours) * 3600, since, now);
  if (points) {
    // Counted before the points are moved into the watch, as the log line still needs the number.
    const auto count = points->size();
    tick.watch.install_window(std::move(*points));
    log::info(kDiskSampleTarget, "disk forecast window restored from store",
              {{"key", sample.key}, {"points", count}, {"full", tick.watch.window_covered(now)},
               {"duration_ms", ms_since(tick, started)}});
  } else {
    log::warn(kDiskSampleTarget, "disk forecast window not restored; early forecast until it fills",
              {{"key", sample.key}, {"error", ms::to_string(points.error())}, {"duration_ms", ms_since(tick, started)}});
  }
  // After a failed read the flag is false, so the next sample reads again even if live points have
  // made the window fresh by then.
  state.disk_window_restored = points.has_value();
}

// The target's since, or none when the saved one could not be read.
std::optional<std::int64_t> target_since(TickContext& tick, const TechlogDiskSample& sample, std::int64_t now) {
  auto& state = tick.state;
  // An unchanged target answers from memory and costs no store read.
  if (state.disk_target && remote_disk::same_target(*state.disk_target, sample)) return state.disk_target_since;
  auto* store = tick.store.metrics_store();
  // With no store there is no saved history to consult, so the target is taken to start now.
  if (store == nullptr) return now;
  auto since = disk_window::read_disk_window(*store, target_of(sample), now);
  if (since) return *since;
  log::warn(kDiskSampleTarget, "saved disk target not read", {{"key", sample.key}, {"error", ms::to_string(since.error())}});
  // The old points cannot be tied to a known since any more. Dropping the target as well makes the
  // next sample go to the store again and count as a first one.
  if (state.disk_target) tick.watch.install_window({});
  state.disk_target.reset();
  return std::nullopt;
}

}  // namespace

void techlog_disk_sample(TickContext& tick, std::int64_t now, SampleList& out) {
  auto& state = tick.state;
  if (!state.remote_disk || state.remote_disk->version() == state.disk_version_seen) return;
  // Recorded before the reading is fetched, so a version that carries no reading is not looked at
  // again until the version changes.
  state.disk_version_seen = state.remote_disk->version();
  const auto sample = state.remote_disk->current();
  if (!sample) return;
  apply_to_watch(tick, *sample);
  // When the saved target could not be read, saving and window work are skipped, but the
  // free-space sample at the end is still reported.
  if (const auto since = target_since(tick, *sample, now)) {
    save_target(tick, *sample, qel_exec_history::collector::store::disk_moment_details(target_of(*sample), *since));
    const bool same = state.disk_target && remote_disk::same_target(*state.disk_target, *sample) &&
                      state.disk_target_since == *since;
    // Narrower than a changed target: a first target or a moved since empties the window at once,
    // while another difference with the same since only clears the flag and so forces a reread.
    const bool first_or_moved = !state.disk_target || state.disk_target_since != *since;
    if (!same) state.disk_window_restored = false;
    if (first_or_moved) tick.watch.install_window({});
    // Stored after the comparisons above and after save_target, which all need the previous
    // values.
    state.disk_target = *sample;
    state.disk_target_since = *since;
    restore_window(tick, *sample, *since, now);
  }
  out.emplace_back(sample->key, sample->free_mb);
}

}  // namespace qel_executor::collector::runner
