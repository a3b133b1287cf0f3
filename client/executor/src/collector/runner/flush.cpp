/*
 * Finishes a polling step: its samples are queued, disk load and thresholds are checked, the disk
 * guard is served and, when one is due, a batch is written. A failed batch is sorted by cause:
 * this process's own maintenance, an overloaded disk, or a failure that counts in the streak. The
 * first two are put off without counting, the first for a limited time. Maintenance is requested
 * only after the batch, and not while the disk is overloaded. TickContext carries the store,
 * schedule, watch and sampler state through these steps.
 */
#include <algorithm>

#include "qel_executor/collector/runner/runner.hpp"
#include "qel_metrics_store/busy.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/process.hpp"

namespace qel_executor::collector::runner {
namespace {

namespace log = qel_observability;
namespace ms = qel_metrics_store;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "qel::collector";
constexpr auto kMaintenanceWaitLimit = std::chrono::seconds(300);
constexpr std::int64_t kNormsPeriodS = 300;

std::uint64_t ms_between(Clock::time_point from, Clock::time_point to) {
  return to <= from ? 0 : jobs::to_ms(to - from);
}

// The collector's own share of the machine since the previous batch.
void self_samples(SamplerState& state, Clock::time_point now, SampleList& out) {
  const std::clock_t cpu = std::clock();
  const double wall_s = std::chrono::duration<double>(now - state.cpu_wall_at).count();
  // std::clock() returns -1 when CPU time is not available, so both readings must be valid. For
  // example, 0.5 s of CPU over 10 s of wall time gives 5 percent.
  if (wall_s > 0 && cpu != static_cast<std::clock_t>(-1) && state.cpu_at != static_cast<std::clock_t>(-1)) {
    const double cpu_s = static_cast<double>(cpu - state.cpu_at) / CLOCKS_PER_SEC;
    out.emplace_back("collector.cpu", std::max(0.0, cpu_s / wall_s * 100.0));
  }
  // The baseline moves even when no sample was added, so the next figure covers only the time
  // since this batch.
  state.cpu_at = cpu;
  state.cpu_wall_at = now;
  const auto written = qel_platform::process::bytes_written();
  // A counter lower than before is skipped because the unsigned difference would wrap. The figure
  // is MiB per second: 10485760 bytes over 10 s give 1.0.
  if (wall_s > 0 && written && state.written_at && *written >= *state.written_at) {
    out.emplace_back("collector.written_bytes", static_cast<double>(*written - *state.written_at) / 1'048'576.0 / wall_s);
  }
  // A failed reading is stored as empty, so the next batch only sets a new baseline and the one
  // after it reports again.
  state.written_at = written;
  if (state.self_table) {
    const std::uint64_t self = qel_platform::process::current_process_id();
    state.self_table->refresh(std::span(&self, 1));
    if (const auto it = state.self_table->processes().find(self); it != state.self_table->processes().end()) {
      out.emplace_back("collector.mem", static_cast<double>(it->second.memory_bytes) / 1'048'576.0);
    }
  }
}

// Busy while this process's own maintenance pass runs or ran during the step.
bool busy_by_own_maintenance(const TickContext& tick, const ms::MetricsStoreError& error, std::uint64_t noted) {
  if (!ms::busy::is_busy(error) || !tick.maintenance.shared) return false;
  const std::uint64_t counter = tick.maintenance.shared->pass_counter.load();
  // An odd counter means a pass is running now. With 4 noted earlier, 5 is a running pass and 6 is
  // one that has ended in between; both explain the lock.
  return counter % 2 == 1 || counter != noted;
}

// A busy failure while the disk is overloaded (and the gate still holds work
// back) is the disk's doing: the batch is put off, not counted as failed.
bool postponed_for_disk(TickContext& tick, const ms::MetricsStoreError& error, std::int64_t now) {
  auto& load = tick.state.disk_load;
  if (!load || !ms::busy::is_busy(error)) return false;
  const auto overload = disk_load::fresh_overload(*load);
  if (!overload) return false;
  disk_load::postpone(*load, *overload, now, {tick.store.pending_points(), tick.store.dropped_points()});
  return true;
}

void write_batch(TickContext& tick, std::uint64_t noted, std::int64_t now) {
  auto& state = tick.state;
  auto& store = tick.store;
  const auto started = tick.pacer.clock().steady_now();
  SampleList own;
  self_samples(state, started, own);
  // Queued before the write, so the collector's own figures go out in the same batch they
  // describe.
  store.queue_points(now, own);
  auto written = store.write_batch(now);
  if (written) {
    state.batch_streak.record_success();
    state.busy_since.reset();
    // Withdraws the request to yield that the maintenance branch below raises; in this function
    // only a written batch does so.
    if (tick.maintenance.shared) tick.maintenance.shared->batch_waiting = false;
    log::info(kTarget, "batch written",
              {{"points", *written}, {"duration_ms", ms_between(started, tick.pacer.clock().steady_now())}});
    // Runs after the batch has been recorded as a success, so a failure to write moments does not
    // count against the streak.
    write_threshold_moments(store, tick.pacer);
    return;
  }
  const auto& error = written.error();
  if (busy_by_own_maintenance(tick, error, noted)) {
    tick.maintenance.shared->batch_waiting = true;
    // Keeps the start of the first wait, so repeated busy batches add up towards one limit.
    if (!state.busy_since) state.busy_since = started;
    // A batch 299 s after the first busy one still waits quietly; from 300 s on it falls through
    // to the warning and counts as a failure, and so do the ones after it until the wait is reset.
    if (started - *state.busy_since < kMaintenanceWaitLimit) {
      log::info(kTarget,
                "batch waits for this process's store maintenance; it yields after its current portion, points stay "
                "pending",
                {{"error", ms::to_string(error)},
                 {"pending", store.pending_points()},
                 {"pending_moments", store.pending_moments()},
                 {"waited_ms", ms_between(*state.busy_since, started)}});
      return;
    }
  } else {
    // Another cause ends the wait for maintenance, so the 300 s limit measures only an unbroken
    // run of it.
    state.busy_since.reset();
    if (postponed_for_disk(tick, error, now)) return;
  }
  log::warn(kTarget, "batch write failed; points and threshold moments stay pending for the next flush",
            {{"error", ms::to_string(error)},
             {"pending", store.pending_points()},
             {"pending_moments", store.pending_moments()}});
  // Busy errors are recorded under one fixed text, whatever the wording of the error itself.
  state.batch_streak.record_failure(ms::busy::is_busy(error) ? "database is locked" : ms::to_string(error));
}

// Norms are read again every 300 s; a failed read keeps the last levels.
void check_thresholds(TickContext& tick, std::int64_t now, const SampleList& samples) {
  auto& watch = tick.watch;
  // A last read later than now means the clock went back; reading again at once avoids keeping old
  // norms until it catches up.
  if (!watch.norms_read_at || now < *watch.norms_read_at || now - *watch.norms_read_at >= kNormsPeriodS) {
    const auto started = tick.pacer.clock().steady_now();
    if (auto norms = tick.store.read_norms(); norms) {
      watch.norms = std::move(*norms);
    } else {
      log::warn(kTarget, "thresholds not read; last known levels kept",
                {{"error", ms::to_string(norms.error())},
                 {"duration_ms", ms_between(started, tick.pacer.clock().steady_now())}});
    }
    // Stamped after a failed read too, so a store that cannot be read is tried every 300 s and not
    // on each step.
    watch.norms_read_at = now;
  }
  if (auto moments = watch.check(now, samples); !moments.empty()) tick.store.queue_moments(std::move(moments));
}

void request_maintenance(TickContext& tick, std::uint64_t now_ms) {
  auto& schedule = tick.schedule;
  if (!schedule.maintenance.due(now_ms)) return;
  const auto batch = schedule.measuring ? schedule.timings.batch_period_measuring : schedule.timings.batch_period;
  // The pass may take three batch periods, in whole seconds: 10 s batches give 30. A period below
  // one second truncates to 0 and is raised to 1.
  const auto budget = std::max<std::int64_t>(3 * std::chrono::duration_cast<std::chrono::seconds>(batch).count(), 1);
  // A true result means the request was not taken.
  if (maintenance::request(tick.maintenance, maintenance::Pass{budget})) {
    log::warn(kTarget, "store maintenance queue full; pass skipped");
  }
  // Advances even when the queue was full, so the skipped pass is not made up at the next batch.
  schedule.maintenance.advance(now_ms);
}

}  // namespace

void write_threshold_moments(RunnerStore& store, const Pacer& pacer) {
  if (store.pending_moments() == 0) return;
  const auto started = pacer.clock().steady_now();
  auto written = store.flush_moments();
  const auto duration = ms_between(started, pacer.clock().steady_now());
  if (written) {
    log::info(kTarget, "threshold moments written", {{"count", *written}, {"duration_ms", duration}});
  } else {
    log::warn(kTarget, "threshold moments still pending; retry on next batch",
              {{"error", ms::to_string(written.error())},
               {"pending", store.pending_moments()},
               {"duration_ms", duration}});
  }
}

// Returns the due time of the next step. The noted counter must be read before the step's work, or
// write_batch() could miss a maintenance pass that ended during it.
std::uint64_t flush_batch(TickContext& tick, std::uint64_t noted_counter, Clock::time_point tick_start,
                          std::uint64_t now_ms, std::int64_t now, SampleList samples) {
  auto& schedule = tick.schedule;
  // Covers the step only up to this point; the time of the batch write shows up in the overrun
  // warning below.
  samples.emplace_back("collector.tick_ms",
                       static_cast<double>(ms_between(tick_start, tick.pacer.clock().steady_now())));
  tick.store.queue_points(now, samples);
  auto& load = tick.state.disk_load;
  // Goes before the batch, so the overload decision already takes this step's disk readings into
  // account.
  if (load) disk_load::observe(*load, samples);
  check_thresholds(tick, now, samples);
  // Follows the threshold check because serve_guard() takes the disk verdict from the same watch,
  // which lets it reach the guard in this step.
  if (tick.state.guard) serve_guard(*tick.state.guard, tick.store, tick.watch, tick.maintenance);
  if (schedule.batch.due(now_ms)) {
    // While the disk is overloaded a batch is tried once per gap, and no
    // maintenance pass adds to its load; the pass falls due after it.
    const bool overloaded = load && disk_load::fresh_overload(*load).has_value();
    const auto steady = tick.pacer.clock().steady_now();
    const bool wait = overloaded && steady - load->last_batch_attempt < schedule.timings.overload_batch_gap;
    if (!wait) {
      write_batch(tick, noted_counter, now);
      // Read again after the write, so the gap runs from the end of the attempt, whether it
      // succeeded or not.
      if (load) load->last_batch_attempt = tick.pacer.clock().steady_now();
    }
    // Advances also when the batch was held back, so the gap is rounded up to the batch rhythm:
    // with 10 s batches and a 25 s gap, the try after 0 comes at 30.
    schedule.batch.advance(now_ms);
    if (!overloaded) request_maintenance(tick, now_ms);
  }
  // Runs on each step, not only with a batch, so an episode can end between batches. It follows
  // the write so that a batch postponed just now is already counted.
  if (load) disk_load::watch_episode(*load, now, tick.store.dropped_points());
  // Measured after the work is done, so a slow write counts towards the skipped steps.
  const std::uint64_t measured = schedule.elapsed_ms(tick.pacer.clock().steady_now());
  const std::uint64_t skipped = schedule.step.advance(measured);
  if (skipped > 0) {
    log::warn(kTarget, "poll overran the step; ticks skipped",
              {{"duration_ms", ms_between(tick_start, tick.pacer.clock().steady_now())},
               {"skipped", skipped},
               {"step_ms", schedule.step.period_ms}});
  }
  return schedule.step.due_ms;
}

}  // namespace qel_executor::collector::runner
