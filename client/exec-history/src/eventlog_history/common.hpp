// Pieces that the steps of the event-log history share: the log target,
// saturating sums, seconds of the configuration and the busy-file retry.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_history/eventlog_history/runner.hpp"
#include "qel_metrics_store/busy.hpp"

namespace qel_exec_history::eventlog_history {

inline constexpr std::string_view kTarget = "qel::eventlog_history";

inline std::int64_t seconds_of(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

inline std::int64_t add_sat(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

inline std::int64_t floor_hour(std::int64_t t) {
  const std::int64_t q = t / 3600;
  return (t % 3600 != 0 && t < 0 ? q - 1 : q) * 3600;
}

inline std::int64_t since_ms(const EventlogRunner& runner, qel_exec_proto::Timer::TimePoint start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(runner.timer->now() - start).count();
}

// Runs `attempt` until it succeeds, fails for another reason than a busy
// file, or the attempts of the configuration are used up; each failed busy
// attempt is logged and followed by the configured pause.
template <class Attempt>
auto with_busy_retry(EventlogRunner& runner, std::string job, Attempt attempt)
    -> boost::asio::awaitable<decltype(attempt())> {
  const qel_metrics_store::busy::BusyRetry policy{
      .pause = runner.config.write_retry_pause,
      .attempts = static_cast<std::uint32_t>(runner.config.write_retry_attempts)};
  const auto start = runner.timer->now();
  for (std::uint32_t n = 1;; ++n) {
    auto result = attempt();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(runner.timer->now() - start);
    if (result) {
      if (n > 1) qel_metrics_store::busy::log_busy_end(job, n, waited, qel_metrics_store::busy::kWentThrough);
      co_return result;
    }
    if (qel_metrics_store::busy::is_busy(result.error()) && n < policy.attempts) {
      qel_metrics_store::busy::log_retry(policy, job, n, result.error());
      co_await runner.timer->sleep_for(policy.pause);
      continue;
    }
    if (n > 1) qel_metrics_store::busy::log_busy_end(job, n, waited, qel_metrics_store::busy::kGivenUp);
    co_return result;
  }
}

}  // namespace qel_exec_history::eventlog_history
