/*
 * Makes one timeline call and sorts its result into an answer, a timeout, an unavailable tool or
 * an unreadable answer, logging each failure.
 */
#include "../common.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::eventlog_history::runner {

namespace log = qel_observability;

// The timeline is filled only for the kind Answer, so callers must check the kind first. Timeouts
// are kept apart from other failures because callers count them towards deferring catch-up or
// backfill. No runner state is changed here; callers pass the outcome to record_outcome.
boost::asio::awaitable<CallOutcome> call_timeline(TimelineAdapter& adapter, const EventlogInfobase& infobase,
                                                  std::int64_t from, std::int64_t to) {
  auto answer = co_await adapter.call(infobase, from, to);
  if (!answer) {
    const bool timed_out = answer.error().kind == TimelineError::Kind::TimedOut;
    log::warn(kTarget, timed_out ? "eventlog history: tool call timed out" : "eventlog history: tool unavailable",
              {{"infobase", infobase.name}, {"from", from}, {"to", to}, {"error", error_text(answer.error())}});
    co_return CallOutcome{timed_out ? CallOutcome::Kind::TimedOut : CallOutcome::Kind::Unavailable, {}};
  }
  auto timeline = timeline::deserialize_timeline(*answer);
  if (!timeline) {
    log::warn(kTarget, "eventlog history: bad answer",
              {{"infobase", infobase.name}, {"from", from}, {"to", to}, {"error", timeline.error()}});
    co_return CallOutcome{CallOutcome::Kind::BadAnswer, {}};
  }
  co_return CallOutcome{CallOutcome::Kind::Answer, std::move(*timeline)};
}

}  // namespace qel_exec_history::eventlog_history::runner
