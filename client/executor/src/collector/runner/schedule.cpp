/*
 * Keeps the due times of the periodic jobs, in milliseconds since a steady-clock start. A job that
 * falls behind jumps past the current time in one step and reports how many periods it skipped.
 * Measuring mode swaps four of the periods and can bring their due times forward, but never pushes
 * them back. Additions saturate, so a due time cannot wrap into the past.
 */
#include "qel_executor/collector/runner/schedule.hpp"

#include <algorithm>
#include <limits>

#include "qel_observability/log.hpp"

namespace qel_executor::collector::runner {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// A zero period would never move its due time; it counts as one millisecond.
Periodic periodic(jobs::Duration period, std::uint64_t first_due_ms) {
  return Periodic{std::max<std::uint64_t>(jobs::to_ms(period), 1), first_due_ms};
}

void set_period(Periodic& job, jobs::Duration period, std::uint64_t now_ms) {
  const std::uint64_t ms = std::max<std::uint64_t>(jobs::to_ms(period), 1);
  if (ms == job.period_ms) return;
  job.period_ms = ms;
  // A shorter period pulls the due time in, a longer one leaves it. At 20000 with the job due at
  // 60000, a new period of 5000 makes it due at 25000; going back to 60000 at 22000 keeps 25000.
  job.due_ms = std::min(job.due_ms, saturating_add(now_ms, ms));
}

}  // namespace

// Returns the whole periods skipped, 0 when on time. With period 1000, due 5000 and elapsed 8200,
// the due time goes to 6000, 3 periods are behind, and it ends at 9000.
std::uint64_t Periodic::advance(std::uint64_t elapsed_ms) {
  due_ms = saturating_add(due_ms, period_ms);
  if (elapsed_ms < due_ms) return 0;
  // Whole periods in one step: a long stall does not loop per period.
  const std::uint64_t behind = (elapsed_ms - due_ms) / period_ms + 1;
  // Dividing first tells whether the product would overflow, before it is computed.
  due_ms = saturating_add(due_ms, behind > kMax / period_ms ? kMax : behind * period_ms);
  return behind;
}

RunnerSchedule RunnerSchedule::build(const jobs::CollectorTimings& t, std::chrono::steady_clock::time_point started) {
  RunnerSchedule s;
  s.started = started;
  s.timings = t;
  s.step = periodic(t.step, jobs::to_ms(t.step));
  s.rac = periodic(t.rac_period, jobs::to_ms(t.rac_period));
  // The first run is offset from the period: 60 s gives 80000 ms, later than rac at the same
  // period. The hourly and daily jobs start at 0 and are due on the first tick.
  s.db = periodic(t.db_period, jobs::to_ms(t.db_period) / 3 * 4);
  s.query_stats = periodic(t.query_stats_period, jobs::to_ms(t.query_stats_period) / 2 * 3);
  s.hourly = periodic(t.hourly_period, 0);
  s.daily = periodic(t.daily_period, 0);
  s.batch = periodic(t.batch_period, jobs::to_ms(t.batch_period));
  s.rediscovery = periodic(t.rediscovery_period, jobs::to_ms(t.rediscovery_period) / 2 * 3 + 5000);
  s.maintenance = periodic(t.maintenance_period, jobs::to_ms(t.maintenance_period));
  return s;
}

std::uint64_t RunnerSchedule::elapsed_ms(std::chrono::steady_clock::time_point now) const {
  return now <= started ? 0 : jobs::to_ms(now - started);
}

std::int64_t RunnerSchedule::stale_s() const {
  const auto period = measuring ? timings.batch_period_measuring : timings.batch_period;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(period).count();
  // Three batch periods in whole seconds: 60 s gives 180. A period below one second truncates to
  // 0, so the floor of 1 applies.
  return std::max<std::int64_t>(3 * whole, 1);
}

// Cheap to call on every tick, as an unchanged mode returns early. Jobs not listed here keep their
// period in both modes.
bool switch_mode(RunnerSchedule& s, bool measuring, std::uint64_t now_ms) {
  if (s.measuring == measuring) return false;
  s.measuring = measuring;
  const auto& t = s.timings;
  set_period(s.step, measuring ? t.step_measuring : t.step, now_ms);
  set_period(s.rac, measuring ? t.rac_period_measuring : t.rac_period, now_ms);
  set_period(s.db, measuring ? t.db_period_measuring : t.db_period, now_ms);
  set_period(s.batch, measuring ? t.batch_period_measuring : t.batch_period, now_ms);
  qel_observability::info("qel::collector", "collector mode switched",
                          {{"measuring", measuring}, {"step_ms", s.step.period_ms}});
  return true;
}

}  // namespace qel_executor::collector::runner
