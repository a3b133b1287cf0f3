#include "qel_executor/collector/watchdog.hpp"

#include <system_error>
#include <thread>

#include "qel_executor/collector/progress.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/thread.hpp"

namespace qel_executor::collector::watchdog {
namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel_executor::collector::watchdog";

void exit_stalled(const WatchEnvironment& environment, std::uint64_t stall) {
  log::error(kTarget, "collector main loop made no progress past the limit; the service process exits so the scheduler restarts it",
             {{"stalled_s", stall}, {"limit_s", kStallLimitSeconds}, {"exit_code", kStallExitCode}});
  if (!environment.flush()) log::warn("qel_executor", "qel-executor --collector: log flush timed out; exiting anyway");
  environment.terminate(kStallExitCode);
}

}  // namespace

RoundResult judge_round(std::optional<std::uint64_t> first, std::uint64_t second, std::uint64_t mark) {
  const std::uint64_t gap = first ? (second > *first ? second - *first : 0) : second;
  if (gap > kSkipGapSeconds) return {Verdict::Skip, 0};
  const std::uint64_t stall = second > mark ? second - mark : 0;
  if (stall > kStallLimitSeconds) return {Verdict::Exit, stall};
  return {Verdict::Watch, stall};
}

void watch(const WatchEnvironment& environment) {
  for (;;) {
    const auto first = environment.reading();
    environment.sleep();
    const auto second = environment.reading().value_or(0);
    const auto round = judge_round(first, second, environment.mark());
    if (round.verdict == Verdict::Exit) {
      exit_stalled(environment, round.stall);
      return;
    }
  }
}

void spawn_watchdog(std::function<bool(std::chrono::milliseconds)> flush) {
  progress::mark_progress();
  WatchEnvironment environment{
      .sleep = [] { std::this_thread::sleep_for(kWakePeriod); },
      .reading = []() -> std::optional<std::uint64_t> { return progress::progress_clock_reading(); },
      .mark = [] { return progress::collector_progress_mark().load(std::memory_order_relaxed); },
      .flush = [flush = std::move(flush)] { return flush(kFlushLimit); },
      .terminate = [](int code) { qel_platform::thread::terminate_current_process(code); },
  };
  try {
    std::thread([environment = std::move(environment)] {
      qel_platform::thread::name_current_thread("qel-collector-watchdog");
      watch(environment);
    }).detach();
  } catch (const std::system_error& error) {
    log::warn(kTarget, "collector watchdog thread not spawned; a hung service will not be restarted",
              {{"error", error.what()}});
    return;
  }
  log::info(kTarget, "collector watchdog started",
            {{"limit_s", kStallLimitSeconds}, {"check_every_s", static_cast<std::uint64_t>(kWakePeriod.count())}});
}

}  // namespace qel_executor::collector::watchdog
