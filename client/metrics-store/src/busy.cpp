/*
 * Classifies a store error as a lock conflict and logs a busy write in two steps: log_retry before
 * each pause, log_busy_end once the attempts are over.
 */
#include "qel_metrics_store/busy.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "qel_observability/log.hpp"

namespace qel_metrics_store::busy {

namespace {
constexpr std::string_view kTarget = "qel_metrics_store::busy";
}

// A failed migration counts too, since sqlite_source also reaches the SQLite failure inside it.
// Errors with no SQLite cause give false.
bool is_busy(const MetricsStoreError& error) {
  const SqliteFailure* failure = error.sqlite_source();
  return failure != nullptr && (failure->code == SQLITE_BUSY || failure->code == SQLITE_LOCKED);
}

void log_retry(const BusyRetry& policy, std::string_view job, std::uint32_t attempt, const MetricsStoreError& error) {
  qel_observability::info(
      kTarget, "metrics store is busy; the write is retried after a pause",
      {{"job", job},
       {"attempt", attempt},
       {"attempts", policy.attempts},
       {"pause_ms", static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(policy.pause).count())},
       {"error", to_string(error)}});
}

void log_busy_end(std::string_view job, std::uint32_t attempt, std::chrono::milliseconds waited, std::string_view outcome) {
  // A write that ended on attempt 1 never paused, so there is no wait to report; from attempt 2
  // on, log_retry has a line that needs its ending.
  if (attempt < 2) return;
  // The outcome is one of two fixed texts, so the message stays a literal per outcome.
  const std::string_view message = outcome == kWentThrough ? "metrics store write went through after the file was released"
                                                           : "metrics store write stayed busy or failed; the write is given up";
  qel_observability::info(kTarget, message,
                          {{"job", job}, {"attempt", attempt}, {"waited_ms", static_cast<std::int64_t>(waited.count())}});
}

}  // namespace qel_metrics_store::busy
