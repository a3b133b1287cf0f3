// The collector thread's timetable: periods and due times in milliseconds
// since the runner started. A due job moves by whole periods past the
// elapsed time, so a late run skips the runs it overran.
#pragma once

#include <chrono>
#include <cstdint>

#include "qel_executor/collector/jobs/jobs_config.hpp"

namespace qel_executor::collector::runner {

struct Periodic {
  std::uint64_t period_ms = 1;
  std::uint64_t due_ms = 0;

  bool due(std::uint64_t elapsed_ms) const { return elapsed_ms >= due_ms; }
  // due += period, then further periods while the elapsed time is at or past
  // it; returns the periods added beyond the first.
  std::uint64_t advance(std::uint64_t elapsed_ms);
};

struct RunnerSchedule {
  bool silence_warned = false;
  std::int64_t silence_warned_at = 0;
  std::chrono::steady_clock::time_point started;
  jobs::CollectorTimings timings;
  Periodic step;
  Periodic rac;
  Periodic db;
  Periodic query_stats;
  Periodic hourly;
  Periodic daily;
  Periodic batch;
  Periodic rediscovery;
  Periodic maintenance;
  bool measuring = false;
  bool silent = false;
  bool takeover_busy = false;

  static RunnerSchedule build(const jobs::CollectorTimings& timings, std::chrono::steady_clock::time_point started);
  std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point now) const;
  // Three batch periods of the present mode in whole seconds, at least 1.
  std::int64_t stale_s() const;
};

// Switches the four periods that have a measuring variant; a due time is
// pulled in to now plus the new period, never pushed later. Returns whether
// the mode changed.
bool switch_mode(RunnerSchedule& schedule, bool measuring, std::uint64_t now_ms);

}  // namespace qel_executor::collector::runner
