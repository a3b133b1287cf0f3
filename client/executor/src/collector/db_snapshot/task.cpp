// The snapshot task: its timers and requests, the client's skip rule, the
// activity and settings snapshots and their reporting.
#include <exception>
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_exec_history/collector/single_writer.hpp"
#include "qel_executor/collector/db_snapshot/db_snapshot.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::db_snapshot {
namespace {

namespace asio = boost::asio;
namespace ms = qel_metrics_store;
using namespace std::chrono_literals;

constexpr std::string_view kTaskTarget = "qel::collector::db::snapshot";
constexpr std::string_view kJob = "db snapshot";
// One hour, returned by settings_snapshot in place of the usual period when the client gave way to
// the service or the merge stored nothing.
constexpr std::chrono::seconds kRetrySettings{3600};

// Subtracts without signed overflow, which would be undefined. With now = 10 and then = INT64_MIN
// the difference does not fit and the age becomes INT64_MAX; with the signs the other way round it
// becomes INT64_MIN.
std::int64_t saturating_age(std::int64_t now, std::int64_t then) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(now, then, &out)) return then > now ? INT64_MIN : INT64_MAX;
  return out;
}

// A time later than now counts as fresh.
bool fresh(std::optional<std::int64_t> stamp, std::int64_t now, std::int64_t limit) {
  // A missing stamp is stale, and the limit itself still counts as fresh: with now = 1000 and a
  // limit of 300, a stamp of 700 passes and 699 does not.
  return stamp && saturating_age(now, *stamp) <= limit;
}

// Three periods may pass before a stamp is stale: 60 s gives 180. A zero or negative period gives
// 1, so the limit stays positive.
std::int64_t limit_of(std::chrono::seconds period) { return std::max<std::int64_t>(1, 3 * period.count()); }

// A clock reading at or before the start gives 0; cast to unsigned, a negative span would become a
// huge number.
std::uint64_t ms_since(const qel_platform::Clock& clock, std::chrono::steady_clock::time_point start) {
  const auto elapsed = clock.steady_now() - start;
  return elapsed.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Looks at the path itself without following a link, so a symbolic link does not count as a file.
// A missing path or a failed query gives false rather than an exception.
bool existing_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error));
}

// Opens the store at the first need and keeps it in the context for later calls. A failed open
// leaves the context empty, so the next call tries again. The pointer refers into the context and
// is good as long as c.store is not replaced.
ms::StoreResult<ms::MetricsStore*> open_store(DbSnapshotContext& c) {
  if (!c.store) {
    auto opened = ms::MetricsStore::open(c.store_path, c.store_config, c.clock);
    if (!opened) return std::unexpected(std::move(opened.error()));
    c.store.emplace(std::move(*opened));
  }
  return &*c.store;
}

DbSnapshotError store_failure(const ms::MetricsStoreError& error) {
  return Failed{fmt::format("хранилище: {}", to_string(error))};
}

// A busy file is waited out like every other collector write.
asio::awaitable<ms::StoreResult<void>> write_with_retry(DbSnapshotContext& c, const ms::Moment& moment) {
  const auto start = c.clock->steady_now();
  // Attempts count from 1: a setting of 3 means at most three writes with two pauses between them.
  // The write comes before the check, so even 0 gives one write.
  for (std::uint32_t attempt = 1;; ++attempt) {
    // Dereferences c.store without a check, so the caller must have had a success from open_store
    // first.
    auto written = ms::moments::write_moments(*c.store, std::span(&moment, 1));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(c.clock->steady_now() - start);
    if (written) {
      ms::busy::log_busy_end(kJob, attempt, waited, ms::busy::kWentThrough);
      co_return written;
    }
    // An error other than a busy file is returned at once, since waiting is meant for a busy file
    // alone.
    if (attempt >= c.busy_retry.attempts || !ms::busy::is_busy(written.error())) {
      ms::busy::log_busy_end(kJob, attempt, waited, ms::busy::kGivenUp);
      co_return written;
    }
    ms::busy::log_retry(c.busy_retry, kJob, attempt, written.error());
    co_await c.timer->sleep_for(c.busy_retry.pause);
  }
}

// Does nothing in the client. A mark that cannot be written is logged at debug level and changes
// nothing for the snapshot, which is already stored.
void mark_service_snapshot(DbSnapshotContext& c, std::int64_t now) {
  if (!c.is_service) return;
  auto store = open_store(c);
  auto marked = store ? qel_exec_history::collector::single_writer::mark_service_db_snapshot(**store, now) : std::unexpected(std::move(store.error()));
  if (!marked) qel_observability::debug(kTaskTarget, "service db snapshot mark not written", {{"error", to_string(marked.error())}});
}

// The lowest bit of one random byte. Without a generator, or when it fails, the answer is false,
// and the loop then takes the first ready branch.
bool coin(qel_platform::Random* random) {
  std::array<std::uint8_t, 1> byte{};
  return random != nullptr && random->try_fill(byte) && (byte[0] & 1) != 0;
}

}  // namespace

// Ends a run of failures. It also clears the note about a missing configuration, so that if the
// settings vanish again, this is logged anew.
void note_restored(DbSnapshotContext& c) {
  if (c.failing) qel_observability::info(kTaskTarget, "db snapshots restored");
  c.failing = false;
  c.not_configured_noted = false;
}

// The first failure of a run is a warning and later ones go to debug, until note_restored ends the
// run. The flag is shared by the activity and the settings snapshots.
void note_failure(DbSnapshotContext& c, const DbSnapshotError& error) {
  if (c.failing) {
    qel_observability::debug(kTaskTarget, "db snapshot failed", {{"error", display_error(error)}});
    return;
  }
  qel_observability::warn(kTaskTarget, "db snapshot failed", {{"error", display_error(error)}});
  c.failing = true;
}

// Tells whether the client should leave the snapshot to the service. The service itself does not
// skip. A missing or unopenable store gives false as well: nothing then shows that a service
// writes there, and a store error comes up later, when the snapshot is to be saved.
bool client_should_skip(DbSnapshotContext& c, std::int64_t now) {
  if (c.is_service || !existing_file(c.store_path)) return false;
  auto store = open_store(c);
  if (!store) return false;
  ms::MetricsStore& s = **store;
  // While a measurement runs, the heartbeat is judged by the measuring batch period instead of the
  // ordinary one. A period of 60 s lets a heartbeat be up to 180 s old.
  const std::int64_t heartbeat_limit = limit_of(qel_exec_history::collector::single_writer::measure_until(s, now) ? c.measure_batch_period : c.batch_period);
  const bool alive = fresh(s.meta_get_i64("service_heartbeat"), now, heartbeat_limit) ||
                     ms::single_writer::service_alive(c.store_path);
  // A live service is not enough, its last snapshot must be recent too: with an interval of 300 s,
  // at most 900 s old. Otherwise the client goes on to the check below and may take the snapshot
  // itself.
  if (alive && fresh(s.meta_get_i64("service_db_snapshot"), now, limit_of(c.interval))) return true;
  return ms::single_writer::store_belongs_to_newer_service(s, now, c.version);
}

// Takes one snapshot: skip rule, DBMS queries, store, then the marks. An empty trigger means a
// scheduled one. The time comes from the caller and was read before the queries, so the stored
// moment bears the time the loop chose it, not the time the answers arrived.
asio::awaitable<void> take_activity_snapshot(DbSnapshotContext& c, std::optional<DbSnapshotRequest> trigger, std::int64_t now) {
  if (client_should_skip(c, now)) {
    qel_observability::debug(kTaskTarget, "db snapshot skipped: the service writes", {{"trigger", trigger_text(trigger)}});
    co_return;
  }
  const auto start = c.clock->steady_now();
  auto answers = co_await c.source->activity_snapshot();
  if (!answers) {
    if (const auto* missing = std::get_if<NotConfigured>(&answers.error())) {
      // Logged once and shared with the settings snapshot through the same flag. A missing
      // configuration does not set c.failing, so it starts no run of failures.
      if (!c.not_configured_noted) qel_observability::info(kTaskTarget, "db snapshots disabled: not configured", {{"why", missing->text}});
      c.not_configured_noted = true;
    } else {
      note_failure(c, answers.error());
    }
    co_return;
  }
  const auto moment = activity_moment(*answers, trigger, now);
  auto store = open_store(c);
  if (!store) {
    note_failure(c, store_failure(store.error()));
    co_return;
  }
  if (auto written = co_await write_with_retry(c, moment); !written) {
    note_failure(c, store_failure(written.error()));
    co_return;
  }
  note_restored(c);
  // Comes after the write has gone through, so that the mark does not stand for a snapshot that
  // was not stored.
  mark_service_snapshot(c, now);
  qel_observability::info(kTaskTarget, "db snapshot written",
                          {{"kind", moment.kind}, {"trigger", trigger_text(trigger)}, {"duration_ms", ms_since(*c.clock, start)}});
}

// Takes the settings and returns how long the loop should wait before the next try. A skip by the
// client and a merge that stored nothing give kRetrySettings; success, a server other than SQL
// Server, and errors give the full period.
asio::awaitable<std::chrono::seconds> settings_snapshot(DbSnapshotContext& c, std::chrono::seconds period, std::int64_t now) {
  if (client_should_skip(c, now)) {
    qel_observability::debug(kTaskTarget, "dbms settings snapshot skipped: the service writes");
    co_return kRetrySettings;
  }
  const auto start = c.clock->steady_now();
  auto answer = co_await c.source->server_settings();
  if (std::holds_alternative<NotSqlServer>(answer)) {
    qel_observability::debug(kTaskTarget, "dbms is not sql server; settings snapshot skipped");
    co_return period;
  }
  if (const auto* error = std::get_if<DbSnapshotError>(&answer)) {
    if (const auto* missing = std::get_if<NotConfigured>(error)) {
      if (!c.not_configured_noted) {
        qel_observability::info(kTaskTarget, "dbms settings snapshot skipped: not configured", {{"why", missing->text}});
      }
      c.not_configured_noted = true;
    } else {
      // A failed query is warned about each time and leaves c.failing alone, unlike the store
      // failures below, which go through note_failure.
      qel_observability::warn(kTaskTarget, "dbms settings snapshot skipped; previous day's one kept", {{"error", display_error(*error)}});
    }
    co_return period;
  }
  auto store = open_store(c);
  if (!store) {
    note_failure(c, store_failure(store.error()));
    co_return period;
  }
  auto merged = c.settings->merge(**store, std::get<Json>(answer), now);
  if (!merged) {
    note_failure(c, Failed{fmt::format("хранилище: {}", merged.error())});
    co_return period;
  }
  // Nothing was stored, so the run of failures is not declared over and the next try comes sooner.
  if (!merged->stored) co_return kRetrySettings;
  note_restored(c);
  qel_observability::info(kTaskTarget, "dbms settings stored into the facts snapshot",
                          {{"noted", merged->noted}, {"duration_ms", ms_since(*c.clock, start)}});
  co_return period;
}

namespace {

// The task's body over the state that run's frame owns.
asio::awaitable<void> snapshot_loop(DbSnapshotContext& c, const DbSnapshotConfig& config, RequestChannel& requests) {
  co_await c.timer->sleep_for(config.initial_delay);
  // Both snapshots fall due as soon as the delay ends. One is taken in the first pass and the
  // other, still due, in a later one.
  auto activity_due = c.timer->now();
  auto settings_due = activity_due;
  std::optional<qel_exec_proto::Timer::TimePoint> last_event;
  std::optional<DbSnapshotRequest> pending;
  bool open = true;
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    const auto deadline = std::min(activity_due, settings_due);
    // Waits for a request only when none is held, the channel is open and nothing is due yet; with
    // work already due the pass goes straight to the choice.
    if (!pending && open && c.timer->now() < deadline) {
      // Races the next request against the nearer deadline. The first to finish cancels the other,
      // and both results are in hand before the loop goes on.
      auto [order, receive_failure, received, timer_failure] =
          co_await asio::experimental::make_parallel_group(
              asio::co_spawn(executor, requests.receive(), asio::deferred),
              asio::co_spawn(executor, c.timer->wait_until(deadline), asio::deferred))
              .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
      (void)timer_failure;
      // A request taken just as the deadline passed is kept.
      if (!receive_failure) {
        if (received) {
          pending = std::move(*received);
        } else {
          // An empty result means the channel is closed. From here on only the timer is waited
          // for; receiving again would return at once and spin the loop.
          open = false;
        }
      } else if (order[0] == 0) {
        // The receive failed before the timer finished, so the failure is its own and ends the
        // loop. If the timer came first, the exception is just the cancelled receive and is
        // dropped.
        std::rethrow_exception(receive_failure);
      }
    } else if (!pending) {
      co_await c.timer->wait_until(deadline);
    }
    // Deadlines and the cooldown are measured by the timer's clock, while the stored times are
    // Unix seconds.
    const auto w = c.timer->now();
    const std::int64_t now = qel_platform::unix_seconds(*c.clock);
    std::vector<int> ready;
    if (pending) ready.push_back(0);
    if (w >= activity_due) ready.push_back(1);
    if (w >= settings_due) ready.push_back(2);
    if (ready.empty()) continue;
    // One branch runs per pass, and what was not chosen stays due. The coin picks the first or the
    // last of the ready ones: {0, 1, 2} gives 0 or 2, and the activity snapshot waits for a later
    // pass.
    const int chosen = ready.size() == 1 ? ready[0] : ready[coin(c.random.get()) ? ready.size() - 1 : 0];
    if (chosen == 1) {
      // Counted from the start of the pass, so the snapshot's own duration does not stretch the
      // interval: with 300 s and a snapshot of 20 s, the next is due 280 s after it ends.
      activity_due = w + c.interval;
      co_await take_activity_snapshot(c, std::nullopt, now);
    } else if (chosen == 2) {
      settings_due = w + co_await settings_snapshot(c, config.settings_period, now);
    } else {
      // Cleared before the cooldown check, so a request that is skipped is dropped and the loop
      // can receive the next one.
      const DbSnapshotRequest request = std::move(*pending);
      pending.reset();
      // The cooldown runs from the last accepted request; a skipped one does not prolong it. With
      // 60 s and requests at 0, 50 and 70 s, the second is dropped and the third is taken.
      // Scheduled snapshots do not count.
      if (last_event && w - *last_event < config.event_cooldown) {
        qel_observability::debug(kTaskTarget, "db event snapshot skipped: cooldown", {{"t", debug_text(request)}});
        continue;
      }
      last_event = w;
      co_await take_activity_snapshot(c, request, now);
    }
  }
}

}  // namespace

// Owns the state; the loop works on it by reference. Together in one frame
// they pass the 2040 bytes up to which Asio recycles frames, and for a larger
// one g++ 12 sees aligned_alloc alone and takes the frame's own delete for a
// mismatched one.
asio::awaitable<void> run(DbSnapshotContext c, DbSnapshotConfig config, std::shared_ptr<RequestChannel> requests) {
  co_await snapshot_loop(c, config, *requests);
}

// Starts the task and returns true, or returns false with nothing started when the config disables
// it. The periods in the context are overwritten from the config, so whatever the caller put there
// has no effect.
bool spawn(asio::any_io_executor executor, DbSnapshotContext context, DbSnapshotConfig config,
           std::shared_ptr<RequestChannel> requests) {
  if (!config.enabled) {
    qel_observability::info(kTaskTarget, "db snapshots disabled by config; not spawning");
    return false;
  }
  context.interval = config.interval;
  context.batch_period = config.batch_period;
  context.measure_batch_period = config.measure_batch_period;
  // Logged before the spawn because the context, with its store path, is moved away there.
  qel_observability::info(kTaskTarget, "db snapshots spawned",
                          {{"interval_secs", static_cast<std::uint64_t>(config.interval.count())},
                           {"path", context.store_path.string()}});
  // The loop ends only by the cancellation of a stop; what it throws then must
  // not reach the runtime's thread, where it would end the process.
  asio::co_spawn(executor, run(std::move(context), config, std::move(requests)), [](const std::exception_ptr& ended) {
    if (ended) qel_observability::info(kTaskTarget, "db snapshots stopped");
  });
  return true;
}

}  // namespace qel_executor::collector::db_snapshot
