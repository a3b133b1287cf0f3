// The worker's loop, its waits, the claim of a row and what each outcome
// does to the row.
#include <algorithm>
#include <array>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "qel_exec_wiki/wiki_sync.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_wiki::wiki_sync {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace db = qel_exec_core::db;
using qel_exec_proto::Timer;
constexpr std::string_view kTarget = "qel::wiki_sync";
constexpr std::int64_t kMaxMs = std::numeric_limits<std::int64_t>::max();

// Holds at kMaxMs instead of overflowing. `b` must not be negative, or the subtraction itself
// would overflow; the callers pass elapsed times, backoffs and fixed delays.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) { return a > kMaxMs - b ? kMaxMs : a + b; }

// Rounds down to whole milliseconds and turns a negative span into 0, so 1.9 ms gives 1.
std::int64_t whole_ms(Timer::TimePoint::duration elapsed) {
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::string fresh_trace_id(qel_platform::Random& random) {
  std::array<std::uint8_t, 16> bytes{};
  random.fill(bytes, "trace id");
  return qel_base::Uuid::v4_from_random(bytes).to_string();
}

}  // namespace

// Pairs one reading of the wall clock with one of the timer; now_ms() builds on this pair. Both
// deadlines start at the present, so the first step and the first mask build are not held back.
// The body reads deps_, since the parameter has been moved from.
SyncWorker::SyncWorker(SyncWorkerDeps deps) : deps_(std::move(deps)) {
  clock_anchor_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(deps_.clock->now().time_since_epoch()).count();
  clock_anchor_ = deps_.timer->now();
  wake_at_ = clock_anchor_;
  rebuild_not_before_ = clock_anchor_;
}

// The wall time at construction plus what the timer has counted since. A later change of the
// system clock does not shift it, so stored attempt times are compared with a steadily advancing
// value.
std::int64_t SyncWorker::now_ms() const {
  return saturating_add(clock_anchor_ms_, whole_ms(deps_.timer->now() - clock_anchor_));
}

outbound_mask::OutboundDeps SyncWorker::outbound() const {
  return {deps_.db, deps_.events, deps_.clock, deps_.random};
}

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<void> SyncWorker::wait_for_wakeup(std::optional<Timer::TimePoint> deadline) {
  using namespace asio::experimental::awaitable_operators;
  auto& available = deps_.contributions->availability_changed();
  std::shared_ptr<db::ChangeSignal> changes;
  {
    // Only the pointer is taken under the lock. The wait itself runs without it, or a sleeping
    // worker would keep others from the database; the shared pointer keeps the signal alive
    // meanwhile.
    auto guard = co_await deps_.db->lock();
    changes = guard.handle().change_notify;
  }
  if (deadline) {
    co_await (available.wait() || changes->wait() || deps_.timer->wait_until(*deadline));
  } else {
    co_await (available.wait() || changes->wait());
  }
}

// One pass handles at most one row. When there is nothing to do yet, the pass waits and returns,
// so the next one reads the session, the switch and the queue afresh instead of acting on what it
// knew before the wait.
asio::awaitable<void> SyncWorker::iterate() {
  if (!deps_.contributions->available()) co_return co_await wait_for_wakeup(std::nullopt);
  auto context = co_await contributions_session::acquire_context(*deps_.contributions, deps_.profile_db.get());
  if (!context) co_return co_await wait_for_wakeup(std::nullopt);

  std::optional<SyncQueueItem> item;
  {
    // This block must close before wait_for_wakeup, which takes the same lock.
    auto guard = co_await deps_.db->lock();
    auto enabled = db::wiki_sync::is_enabled(guard.connection());
    if (!enabled) {
      log::warn(kTarget, "wiki sync paused", {{"reason", "database_read"}});
    } else if (*enabled) {
      auto next = db::wiki_sync::next_item(guard.connection(), context->tenant_id);
      if (!next) {
        log::warn(kTarget, "wiki sync paused", {{"reason", "database_read"}});
      } else {
        item = std::move(*next);
      }
    }
  }
  // A switched-off sync, a failed read and an empty queue all end here. No deadline is set, so
  // only a change of availability or of the database wakes the worker.
  if (!item) co_return co_await wait_for_wakeup(std::nullopt);

  const Timer::TimePoint now = deps_.timer->now();
  const auto due = now + std::chrono::milliseconds(std::max<std::int64_t>(0, item->next_attempt_at - now_ms()));
  // The later of the row's own time and the worker's pause wins: a row due in 2 s under a pause of
  // 5 s waits 5 s. An overdue row counts as due now.
  const auto deadline = std::max(due, wake_at_);
  if (deadline > now) co_return co_await wait_for_wakeup(deadline);
  const Timer::TimePoint started = deps_.timer->now();
  const SyncOutcome outcome = co_await sync_step(*context, *item);
  co_await handle_outcome(*item, outcome, started);
  // The maximum keeps a longer pause that sync_step or handle_outcome has set.
  wake_at_ = std::max(wake_at_, deps_.timer->now() + kStepGap);
}

// An empty Claim means the row is not to be sent now; a filled `failure` means the database
// refused. The generation, when given, is compared under the same lock as the bump, so the two
// cannot drift apart in between.
asio::awaitable<SyncWorker::Claim> SyncWorker::claim_next(const SyncQueueItem& item,
                                                          std::optional<std::uint64_t> generation) {
  auto guard = co_await deps_.db->lock();
  if (generation && *generation != guard.handle().alias_generation->load()) co_return Claim{};
  auto enabled = db::wiki_sync::is_enabled(guard.connection());
  if (!enabled) co_return Claim{false, "database_read"};
  if (!*enabled) co_return Claim{};
  // The delay doubles with the attempts and stops at 16 times the base: 0 attempts give
  // kBackoffMs, 1 gives twice that, 4 or more give 16 times.
  const std::int64_t backoff = kBackoffMs << std::min<std::uint32_t>(item.attempts, 4);
  auto bumped = db::wiki_sync::bump_attempts(guard.connection(), item, saturating_add(now_ms(), backoff));
  if (!bumped) co_return Claim{false, "database_claim"};
  co_return Claim{*bumped, {}};
}

asio::awaitable<void> SyncWorker::delete_finished(const SyncQueueItem& item) {
  auto guard = co_await deps_.db->lock();
  if (!db::wiki_sync::delete_item(guard.connection(), item.id)) {
    log::warn(kTarget, "wiki sync result not saved", {{"queue_id", item.id}, {"reason", "database_write"}});
  }
}

asio::awaitable<void> SyncWorker::handle_outcome(const SyncQueueItem& item, const SyncOutcome& outcome,
                                                 Timer::TimePoint started) {
  // Success carries Skip as well, hence the test of `succeeded`. A skipped row is neither changed
  // nor logged.
  if (!outcome.succeeded && outcome.disposition == SyncDisposition::Skip) co_return;
  const std::int64_t duration_ms = whole_ms(deps_.timer->now() - started);
  const std::uint64_t attempt = static_cast<std::uint64_t>(item.attempts) + 1;
  if (!outcome.succeeded && outcome.disposition == SyncDisposition::Postpone) {
    bool saved = false;
    {
      auto guard = co_await deps_.db->lock();
      saved = db::wiki_sync::set_attempts(guard.connection(), item, saturating_add(now_ms(), kPostponeMs)).has_value();
    }
    // An unsaved postponement leaves the row due as before, so the worker itself pauses instead of
    // sending it again at once.
    if (!saved) wake_at_ = deps_.timer->now() + kPostponePause;
    const std::string trace_id = fresh_trace_id(*deps_.random);
    if (outcome.http_status) {
      log::warn(kTarget, "wiki sync postponed",
                {{"queue_id", item.id}, {"trace_id", trace_id}, {"reason", outcome.text},
                 {"http_status", *outcome.http_status}, {"retry_after_ms", kPostponeMs}, {"saved", saved},
                 {"duration_ms", duration_ms}});
    } else {
      log::warn(kTarget, "wiki sync postponed",
                {{"queue_id", item.id}, {"trace_id", trace_id}, {"reason", outcome.text},
                 {"retry_after_ms", kPostponeMs}, {"saved", saved}, {"duration_ms", duration_ms}});
    }
    co_return;
  }
  // The attempt just made counts: with item.attempts at kAttemptLimit - 1, `attempt` equals the
  // limit, and a Retry outcome ends in deletion below.
  const bool retry = !outcome.succeeded && outcome.disposition == SyncDisposition::Retry && attempt < kAttemptLimit;
  if (retry) {
    // No generation is passed, since nothing is about to be sent: the call only moves the counter
    // and the next time. If it fails, the row still stays in the queue.
    const Claim claimed = co_await claim_next(item, std::nullopt);
    if (!claimed.failure.empty()) {
      log::warn(kTarget, "wiki sync retry not saved", {{"queue_id", item.id}, {"reason", "database_retry"}});
    }
  }
  const std::string trace_id = fresh_trace_id(*deps_.random);
  const std::string reason = outcome.text == "rejected_auto" ? "server_residual_pii" : outcome.text;
  if (outcome.http_status) {
    log::info(kTarget, "wiki sync result",
              {{"queue_id", item.id}, {"trace_id", trace_id}, {"status", outcome.text},
               {"http_status", *outcome.http_status}, {"retry", retry}, {"attempt", attempt}, {"reason", reason},
               {"duration_ms", duration_ms}});
  } else {
    log::info(kTarget, "wiki sync result",
              {{"queue_id", item.id}, {"trace_id", trace_id}, {"status", outcome.text}, {"retry", retry},
               {"attempt", attempt}, {"reason", reason}, {"duration_ms", duration_ms}});
  }
  if (!retry) co_await delete_finished(item);
}

asio::awaitable<void> run_sync_loop(SyncWorkerDeps deps) {
  SyncWorker worker(std::move(deps));
  for (;;) co_await worker.iterate();
}

#pragma GCC diagnostic pop

// The dependencies are passed by value into the coroutine's frame, because the loop runs on after
// this call has returned.
void spawn_sync_worker(const asio::any_io_executor& executor, SyncWorkerDeps deps) {
  log::info(kTarget, "wiki sync worker spawned");
  asio::co_spawn(executor, run_sync_loop(std::move(deps)), asio::detached);
}

}  // namespace qel_exec_wiki::wiki_sync
