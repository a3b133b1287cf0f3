// The restart that makes the collector program reread its credentials, and
// the hold that keeps it away while the technological-log index is moved
// or cleared.
#include "qel_executor/collector/update/update.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::update {
namespace {

constexpr std::string_view kRestartTarget = "qel::collector::update";
constexpr std::string_view kLeftToTrigger = "task not started right away; the repeating trigger will pick it up";
namespace log = qel_observability;

// Zero or negative elapsed time gives 0, so the cast to unsigned cannot wrap. Parts of a
// millisecond are dropped: 1999 microseconds count as 1.
std::uint64_t ms_since(const qel_platform::Clock& clock, std::chrono::steady_clock::time_point start) {
  const auto elapsed = clock.steady_now() - start;
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

// These words go into the log. A value outside the enum also reads as "still_running", because the
// switch falls through to the last return.
std::string_view to_string(RestartReport::Outcome outcome) {
  switch (outcome) {
    case RestartReport::Outcome::Restarted:
      return "restarted";
    case RestartReport::Outcome::WillReturn:
      return "will_return";
    case RestartReport::Outcome::StillRunning:
      break;
  }
  return "still_running";
}

// Asks a running program to stop, waits for it to go, withdraws the request and starts the task
// again. Restarted means that the task was started, WillReturn that the start is left to the
// trigger, and StillRunning that the old process outlasted the wait. Store errors are returned as
// errors, not as outcomes.
qel_metrics_store::StoreResult<RestartReport> restart_service(SharedStore& shared, const Services& services,
                                                              std::int64_t now) {
  const auto& clock = *services.pacing.clock;
  const auto start = clock.steady_now();
  bool was_running = false;
  {
    // The check for a request and the writing of a new one share one lock, so no other user of
    // this SharedStore can place a request between them. The block ends before the wait, because
    // wait_for_service_exit takes the same mutex itself.
    std::lock_guard lock(shared.mutex);
    // Another holder's request must not be overwritten here, since the withdrawal further down
    // would then end that holder's hold too.
    if (stop_request_active(shared.store, now)) {
      log::info(kRestartTarget, "service is already asked to stay away; leaving the restart to its trigger");
      return RestartReport{.outcome = RestartReport::Outcome::WillReturn, .waited_ms = 0};
    }
    was_running = service_running(shared.store, now);
    if (was_running) {
      if (auto asked = ask_service_to_stop(shared.store, now, kRestartHoldSecs, StopHolder::Restart); !asked) {
        return std::unexpected(asked.error());
      }
    }
  }
  // A program that was not running counts as gone, so it is started without a request or a wait.
  bool gone = true;
  if (was_running) {
    gone = wait_for_service_exit(shared, services.pacing, std::chrono::seconds(60), std::chrono::seconds(1));
    std::lock_guard lock(shared.mutex);
    // Withdrawn whether or not the program left. It has to happen before run_task, so that the new
    // process does not meet the request, and after a timeout so that the request does not outlive
    // this call.
    if (auto deleted = withdraw_stop_request(shared.store); !deleted) return std::unexpected(deleted.error());
  }
  const auto waited_ms = ms_since(clock, start);
  if (!gone) {
    log::warn(kRestartTarget, "service did not stop; it keeps the previous credentials", {{"waited_ms", waited_ms}});
    return RestartReport{.outcome = RestartReport::Outcome::StillRunning, .waited_ms = waited_ms};
  }
  auto outcome = RestartReport::Outcome::Restarted;
  if (auto started = services.run_task(); !started) {
    log::info(kRestartTarget, kLeftToTrigger, {{"detail", started.error()}});
    outcome = RestartReport::Outcome::WillReturn;
  }
  log::info(kRestartTarget, "collector service restarted to reread credentials",
            {{"outcome", to_string(outcome)}, {"waited_ms", waited_ms}, {"was_running", was_running}});
  return RestartReport{.outcome = outcome, .waited_ms = waited_ms};
}

// On Away the stop request stays in place, and the caller ends it with resume_after_file_work,
// passing back was_running. With HeldByForeign and DidNotStop no request of this call is left
// behind, so there is nothing to resume.
qel_metrics_store::StoreResult<FileWorkHold> hold_service_for_file_work(SharedStore& shared, const Services& services,
                                                                        std::chrono::nanoseconds limit,
                                                                        std::chrono::nanoseconds poll, std::int64_t now,
                                                                        std::int64_t hold_secs, StopHolder holder) {
  bool was_running = false;
  {
    std::lock_guard lock(shared.mutex);
    // A request left by a move or clear whose process has ended would otherwise look foreign in
    // the next check and block the file work.
    if (auto withdrawn = withdraw_stale_stop_request(shared.store); !withdrawn) return std::unexpected(withdrawn.error());
    if (stop_request_active(shared.store, now)) {
      log::info(kRestartTarget, "service is held by a foreign request; file work refused");
      return FileWorkHold{.kind = FileWorkHold::Kind::HeldByForeign, .holder = stop_request_holder(shared.store)};
    }
    // Asked even when nothing is running, unlike in restart_service: the request also has to keep
    // the repeating trigger from bringing the program back during the work.
    if (auto asked = ask_service_to_stop(shared.store, now, hold_secs, holder); !asked) return std::unexpected(asked.error());
    was_running = service_running(shared.store, now);
  }
  if (was_running && !wait_for_service_exit(shared, services.pacing, limit, poll)) {
    std::lock_guard lock(shared.mutex);
    if (auto deleted = withdraw_stop_request(shared.store); !deleted) return std::unexpected(deleted.error());
    log::warn(kRestartTarget, "service did not stop for file work");
    return FileWorkHold{.kind = FileWorkHold::Kind::DidNotStop, .was_running = true};
  }
  log::info(kRestartTarget, "service is away for file work", {{"was_running", was_running}});
  return FileWorkHold{.kind = FileWorkHold::Kind::Away, .was_running = was_running};
}

// The request goes first and the task second. If the withdrawal fails, the error is returned and
// the task is not started. A failed start is only logged, as the trigger remains.
qel_metrics_store::StoreResult<void> resume_after_file_work(SharedStore& shared, const Services& services,
                                                            bool was_running) {
  {
    std::lock_guard lock(shared.mutex);
    if (auto deleted = withdraw_stop_request(shared.store); !deleted) return deleted;
  }
  // A program that was not running before the work is not started by it.
  if (was_running) {
    if (auto started = services.run_task(); !started) log::info(kRestartTarget, kLeftToTrigger, {{"detail", started.error()}});
  }
  return {};
}

}  // namespace qel_executor::collector::update
