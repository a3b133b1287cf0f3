/*
 * Runs the collector on its own thread: opens the store with retries, sets up sampling state,
 * schedule and maintenance worker, ticks until a stop message arrives, then shuts down in order.
 * Each tick first settles who may write. While the service owns the store the loop stays silent,
 * and otherwise it samples and flushes. The last answer is kept in schedule.silent, which lets the
 * loop flush once on going silent and claim the writer role on coming back. The loop works on a
 * store owned by run(), so it must not outlive that call.
 */
#include "qel_executor/collector/runner/runner.hpp"

#include <algorithm>
#include <system_error>

#include "qel_executor/collector/progress.hpp"
#include "qel_metrics_store/busy.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/priority.hpp"
#include "qel_platform/thread.hpp"

namespace qel_executor::collector::runner {
namespace {

namespace log = qel_observability;
namespace ms = qel_metrics_store;
namespace thresholds_watch = qel_exec_history::collector::thresholds_watch;
constexpr std::string_view kRunnerTarget = "qel::collector";
constexpr auto kOpenDelayCeiling = std::chrono::seconds(300);
constexpr std::int64_t kLongSilenceS = 901;

// A failure is only logged; the collector runs on either way.
void lower_priority() {
  if (auto lowered = qel_platform::lower_current_process_priority(); lowered) {
    log::info(kRunnerTarget, "collector thread priority lowered", {{"priority", *lowered}});
  } else {
    log::warn(kRunnerTarget, "collector thread priority not lowered", {{"error", lowered.error().message}});
  }
}

// Retries with delays of one step, doubled up to five minutes; none when the
// stop message came first.
std::unique_ptr<RunnerStore> open_store(const RunnerConfig& config, StopReceiver& stop) {
  auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(config.timings.step);
  std::uint64_t failures = 0;
  // Keeps the error to the first failure at the ceiling. With a step of 10 s the delays are 10,
  // 20, 40, 80, 160 and 300 s: the first failure warns, the sixth logs the error, and the rest go
  // to debug.
  bool ceiling_logged = false;
  for (;;) {
    // Marked before each attempt, so a long run of retries still counts as progress.
    progress::mark_progress();
    auto opened = config.open_store(config.store_path, config.is_service);
    if (opened) {
      if (failures > 0) log::info(kRunnerTarget, "metrics store opened after retries", {{"failures", failures}});
      return std::move(*opened);
    }
    ++failures;
    const bool busy = ms::busy::is_busy(opened.error());
    const std::string error = ms::to_string(opened.error());
    const std::uint64_t retry_in_ms = jobs::to_ms(delay);
    if (delay < kOpenDelayCeiling || ceiling_logged) {
      if (failures == 1) {
        log::warn(kRunnerTarget, "metrics store not opened; collector retries",
                  {{"error", error}, {"busy", busy}, {"retry_in_ms", retry_in_ms}});
      } else {
        log::debug(kRunnerTarget, "metrics store still not opened",
                   {{"error", error}, {"busy", busy}, {"failures", failures}, {"retry_in_ms", retry_in_ms}});
      }
    } else {
      log::error(kRunnerTarget, "metrics store still not opened at the retry ceiling",
                 {{"error", error}, {"busy", busy}, {"failures", failures}, {"retry_in_ms", retry_in_ms}});
      ceiling_logged = true;
    }
    // Only a stop message ends the retries. If the sender is merely gone, the delay is slept and
    // the next attempt follows.
    if (config.pacer->stopped_during(stop, delay)) {
      log::info(kRunnerTarget, "collector stopped before the metrics store opened");
      return nullptr;
    }
    delay = std::min<std::chrono::nanoseconds>(delay * 2, kOpenDelayCeiling);
  }
}

// Seconds from then to now, clamped where the subtraction would overflow. That takes operands of
// opposite sign, so a negative then means the age is too large and any other means it is too
// small. With now 0 and then INT64_MIN the result is INT64_MAX, which reads as very old and not as
// a negative age.
std::int64_t saturating_age(std::int64_t now, std::int64_t then) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(now, then, &out)) return then < 0 ? INT64_MAX : INT64_MIN;
  return out;
}

enum class TickKind { Writing, Silent };

class Loop {
 public:
  Loop(RunnerConfig& config, RunnerStore& store, SamplerState& state, RunnerSchedule& schedule,
       maintenance::MaintenanceHandle& maintenance, thresholds_watch::ThresholdWatch& watch)
      : config_(config),
        tick_{store, state, schedule, maintenance, watch, *config.pacer, config.lower_priority} {}

  void run(StopReceiver& stop) {
    auto& schedule = tick_.schedule;
    const auto& clock = config_.pacer->clock();
    for (;;) {
      // Only the rest of the step is waited for: due at 10000 ms with 9400 ms elapsed gives 600
      // ms. A step already due ticks at once.
      const std::uint64_t elapsed = schedule.elapsed_ms(clock.steady_now());
      if (elapsed < schedule.step.due_ms &&
          config_.pacer->stopped_during(stop, std::chrono::milliseconds(schedule.step.due_ms - elapsed))) {
        return;
      }
      tick();
    }
  }

  void stop_orderly();

 private:
  void set_writing(bool writing) {
    if (config_.collector_writing) config_.collector_writing->store(writing);
  }

  void tick() {
    progress::mark_progress();
    auto& store = tick_.store;
    auto& schedule = tick_.schedule;
    // Drops the busy mark of the previous tick, since the gated writes would otherwise keep
    // failing without trying the file.
    store.clear_busy();
    // Two clocks on purpose: due times follow the steady one, so a change of the wall clock does
    // not shift the schedule, while the store and the heartbeat check work with unix seconds.
    const auto start = config_.pacer->clock().steady_now();
    const std::uint64_t now_ms = schedule.elapsed_ms(start);
    const std::int64_t now = qel_platform::unix_seconds(config_.pacer->clock());
    // Has to come before arbitrate(), because the staleness limit used there depends on the mode
    // set here.
    switch_mode(schedule, store.measure_until(now), now_ms);
    if (arbitrate(now) == TickKind::Silent) {
      schedule.silent = true;
      set_writing(false);
      // The silent path never reaches flush_batch(), so the step is advanced here. With its due
      // time left in the past, run() would tick without any pause.
      schedule.step.advance(now_ms);
      return;
    }
    schedule.silent = false;
    set_writing(true);
    // Read before sampling, so flush_batch() gets the counter as it stood when the tick began, or
    // 0 when there is no shared state.
    const std::uint64_t noted = tick_.maintenance.shared ? tick_.maintenance.shared->pass_counter.load() : 0;
    SampleList samples = sample(tick_, now_ms, now);
    flush_batch(tick_, noted, start, now_ms, now, std::move(samples));
  }

  // Runs on the tick that turns the loop silent; callers skip it when schedule.silent is already
  // set. Both writes are tried even if the first fails, and the answer is Silent either way,
  // because a failed flush gives no right to go on writing.
  TickKind flush_before_silence(std::int64_t now) {
    auto& store = tick_.store;
    auto points = store.write_batch(now);
    auto moments = store.flush_moments();
    if (!points || !moments) {
      // An empty text stands for the write that went through.
      const auto text = [](const auto& r) { return r ? std::string() : ms::to_string(r.error()); };
      log::warn(kRunnerTarget,
                "flush before going silent failed; unwritten data stays in memory until writing resumes and is lost if "
                "the collector stops while silent",
                {{"points_error", text(points)},
                 {"moments_error", text(moments)},
                 {"pending_points", store.pending_points()},
                 {"pending_moments", store.pending_moments()}});
    }
    return TickKind::Silent;
  }

  TickKind long_silence_check(std::optional<std::int64_t> age, std::int64_t now) {
    auto& schedule = tick_.schedule;
    // A missing heartbeat counts as a long silence. An age of 900 s passes without a warning, 901
    // s gives one.
    if (!age || *age >= kLongSilenceS) {
      // owned_by_service() tests this flag before calling again, so the warning comes once per
      // silence. It is cleared when the heartbeat is fresh or the process is found not alive.
      schedule.silence_warned = true;
      schedule.silence_warned_at = now;
      constexpr std::string_view kLong =
          "service process is alive but has not written for a long time; metrics are not recorded";
      if (age) {
        log::warn(kRunnerTarget, kLong, {{"heartbeat_age_s", *age}});
      } else {
        log::warn(kRunnerTarget, kLong);
      }
    }
    // Serves both cases: a loop already silent has nothing more to do, one that is just turning
    // silent must flush first.
    return schedule.silent ? TickKind::Silent : flush_before_silence(now);
  }

  // Every path ends in Silent, since the service owns the store. The branches only settle what is
  // logged and whether queued data is flushed, which happens while schedule.silent is still false.
  TickKind owned_by_service(std::int64_t now, std::int64_t stale_s) {
    auto& schedule = tick_.schedule;
    auto& store = tick_.store;
    schedule.takeover_busy = false;
    std::optional<std::int64_t> age;
    if (const auto beat = store.service_heartbeat()) age = saturating_age(now, *beat);
    // The limit itself is still fresh: with stale_s at 180 an age of 180 passes and 181 does not.
    // A heartbeat ahead of this clock gives a negative age and is fresh as well. Without a
    // heartbeat the process check below decides.
    if (age && *age <= stale_s) {
      schedule.silence_warned = false;
      if (schedule.silent) return TickKind::Silent;
      log::info(kRunnerTarget, "service heartbeat is fresh; collector goes silent and only reads", {{"stale_s", stale_s}});
      return flush_before_silence(now);
    }
    const bool alive = store.service_alive();
    if (schedule.silent) {
      // Clearing the flag lets a later long silence be warned about again, should the process come
      // back alive.
      if (!alive) {
        schedule.silence_warned = false;
        return TickKind::Silent;
      }
      return schedule.silence_warned ? TickKind::Silent : long_silence_check(age, now);
    }
    schedule.silence_warned = false;
    if (!alive) {
      log::info(kRunnerTarget, "store belongs to a newer service; collector goes silent and only reads");
      return flush_before_silence(now);
    }
    if (age) {
      log::info(kRunnerTarget, "service heartbeat is stale but the service process is alive; collector goes silent and only reads",
                {{"stale_s", stale_s}, {"heartbeat_age_s", *age}});
    } else {
      log::info(kRunnerTarget, "service heartbeat is stale but the service process is alive; collector goes silent and only reads",
                {{"stale_s", stale_s}});
    }
    return long_silence_check(age, now);
  }

  // Reached only when the loop was silent and the service no longer owns the store. takeover_busy
  // remembers that the last attempt met a busy file, so repeated attempts do not fill the log.
  TickKind take_over(std::int64_t now, std::int64_t stale_s) {
    auto& schedule = tick_.schedule;
    if (!schedule.takeover_busy) {
      log::info(kRunnerTarget, "service heartbeat is stale; collector tries to take the writer role", {{"stale_s", stale_s}});
    }
    auto taken = tick_.store.take_writer_role(now);
    if (taken) {
      schedule.takeover_busy = false;
      return TickKind::Writing;
    }
    const std::string error = ms::to_string(taken.error());
    // A busy file may free up, so the loop stays silent and tries again on the next tick. The
    // first such failure warns and the following ones log at debug level.
    if (ms::busy::is_busy(taken.error())) {
      if (schedule.takeover_busy) {
        log::debug(kRunnerTarget, "writer role still not recorded", {{"error", error}, {"stays_silent", true}});
      } else {
        log::warn(kRunnerTarget, "writer role not recorded", {{"error", error}, {"stays_silent", true}});
      }
      schedule.takeover_busy = true;
      return TickKind::Silent;
    }
    // Other errors do not hold the loop back: it returns to writing although the role was not
    // recorded.
    log::warn(kRunnerTarget, "writer role not recorded", {{"error", error}, {"stays_silent", false}});
    schedule.takeover_busy = false;
    return TickKind::Writing;
  }

  // Ownership is asked on every tick, but the role is claimed only on the way out of silence. A
  // loop that is already writing just goes on.
  TickKind arbitrate(std::int64_t now) {
    const std::int64_t stale_s = tick_.schedule.stale_s();
    if (tick_.store.service_owns_store(config_.is_service, now, stale_s)) return owned_by_service(now, stale_s);
    return tick_.schedule.silent ? take_over(now, stale_s) : TickKind::Writing;
  }

  RunnerConfig& config_;
  TickContext tick_;
};

void Loop::stop_orderly() {
  auto& store = tick_.store;
  auto& maintenance = tick_.maintenance;
  // The worker is told to stop first and joined last, so it can wind down while the final flush
  // runs.
  if (maintenance.worker) maintenance.worker->set_stop();
  if (tick_.schedule.silent) {
    set_writing(false);
    // The store belongs to the service here, so pending data is not written, only counted in the
    // log.
    if (store.pending_points() > 0 || store.pending_moments() > 0) {
      log::warn(kRunnerTarget, "collector stopped while silent; pending data not written",
                {{"pending_points", store.pending_points()},
                 {"pending_moments", store.pending_moments()},
                 {"pending_guard_mark", false}});
    }
  } else {
    // A busy mark left by the last tick would make the final write_batch() refuse at once.
    store.clear_busy();
    const std::int64_t now = qel_platform::unix_seconds(config_.pacer->clock());
    if (auto written = store.write_batch(now); !written) {
      log::warn(kRunnerTarget, "final flush failed", {{"error", ms::to_string(written.error())}});
    }
    write_threshold_moments(store, *config_.pacer);
    save_cluster_login_note(tick_.state, store, false);
  }
  if (maintenance.worker) {
    // The worker is moved out because join() is given ownership of it; the reset then leaves the
    // handle visibly without a worker.
    maintenance::MaintenanceWorker worker = std::move(*maintenance.worker);
    maintenance.worker.reset();
    maintenance::join(std::move(worker));
  }
  log::info(kRunnerTarget, "collector stopped");
}

// Zero infobases count as one: 0 and 1 both give 500, and 3 give 800.
std::uint64_t size_limit_mb(std::uint64_t infobases) { return 350 + 150 * std::max<std::uint64_t>(infobases, 1); }

}  // namespace

void run(RunnerConfig config, StopReceiver stop) {
  if (config.lower_priority) lower_priority();
  auto store = open_store(config, stop);
  // No store means the stop message came first. Nothing has been started yet, so there is nothing
  // to shut down.
  if (!store) return;

  SamplerState state;
  state.sources = config.make_sources ? config.make_sources() : Sources{};
  state.cluster_session_labels = config.cluster_session_labels;
  if (config.guard) state.guard.emplace(std::move(*config.guard));
  // Moving from the optional leaves it engaged with a moved-from guard; the reset makes it plainly
  // empty.
  config.guard.reset();
  // Disk load needs both the volume and the gate; with either one absent disk_load stays empty.
  if (config.data_volume && config.disk_gate) {
    state.disk_load.emplace(*config.data_volume, *config.disk_gate, config.pacer->clock().steady_now());
  }
  state.remote_disk = config.remote_disk;
  state.snapshot_requests = config.db_snapshot_requests;
  state.blocked_ticks = config.db_event_polls;
  state.lock_wait_ms = config.db_event_wait_ms;
  state.cpu_wall_at = config.pacer->clock().steady_now();
  state.self_table.emplace(config.pacer->shared_clock());
  if (state.sources.processes) {
    log::info(kRunnerTarget, "1c processes discovered", {{"found", state.sources.processes->discover()}});
  }

  auto schedule = RunnerSchedule::build(config.timings, config.pacer->clock().steady_now());
  auto shared = std::make_shared<maintenance::MaintenanceShared>();
  // Set before spawn(), so the worker never runs without it.
  shared->heavy_work_postponed = config.heavy_work_postponed;
  auto maintenance = maintenance::handle_from_config(config.infobase_count, config.store_path, config.is_service,
                                                     config.lower_priority, shared, config.pacer);
  // The worker is optional. Without it the loop still samples, and stop_orderly() checks for it
  // before stopping or joining.
  if (auto worker = maintenance::spawn(maintenance); worker) {
    maintenance.worker.emplace(std::move(*worker));
  } else {
    log::warn(kRunnerTarget, "store maintenance worker not started; sampling continues", {{"error", worker.error()}});
  }

  const std::int64_t now = qel_platform::unix_seconds(config.pacer->clock());
  // Run at elapsed time 0, so a measurement already under way shortens the first wait too: a step
  // going from 10000 to 1000 ms is first due at 1000.
  switch_mode(schedule, store->measure_until(now), 0);
  if (config.infobase_count) {
    log::info(kRunnerTarget, "collector started",
              {{"path", config.store_path.string()},
               {"step_ms", jobs::to_ms(config.timings.step)},
               {"rac", state.sources.cluster != nullptr},
               {"db", state.sources.db != nullptr},
               {"size_limit_mb", size_limit_mb(*config.infobase_count)}});
  } else {
    log::info(kRunnerTarget, "collector started",
              {{"path", config.store_path.string()},
               {"step_ms", jobs::to_ms(config.timings.step)},
               {"rac", state.sources.cluster != nullptr},
               {"db", state.sources.db != nullptr}});
  }

  // Built without a core count and replaced only if the host reports at least one core, so a
  // missing or zero count never reaches the watch.
  thresholds_watch::ThresholdWatch watch(config.is_service, 300);
  if (state.sources.host) {
    if (const auto cores = state.sources.host->processors(); cores && *cores >= 1) {
      watch = thresholds_watch::ThresholdWatch(config.is_service, 300, *cores);
    }
  }
  Loop loop(config, *store, state, schedule, maintenance, watch);
  loop.run(stop);
  loop.stop_orderly();
}

// The config and the receiver move into the thread, and the lambda is mutable so that it can move
// them on into run(). If the system cannot start a thread, the exception becomes an error text and
// the receiver is destroyed with the lambda.
std::expected<std::thread, std::string> spawn_collector_thread(RunnerConfig config, StopReceiver stop) {
  try {
    return std::thread([config = std::move(config), stop = std::move(stop)]() mutable {
      qel_platform::thread::name_current_thread("qel-collector");
      run(std::move(config), std::move(stop));
    });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace qel_executor::collector::runner
