/*
 * Copies hourly event statistics of the tech log into the metrics store, one hour per tool call. A
 * round first works forward from a saved bookmark, then backwards from a backfill cursor, and
 * stores either position after the hour's points, so progress survives a restart. TechlogHistory
 * carries the state between the steps: call_hour sets the status, which decides whether backfill
 * runs, what write_status records and how update_backoff spaces later attempts. The task loop
 * calls round unless a service owns the store, the gate postpones it or retry_paused holds it
 * back.
 */
#include <algorithm>
#include <array>
#include <limits>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>

#include "ops_history/opt_field.hpp"
#include "qel_exec_history/ops_history/index_clear.hpp"
#include "qel_exec_history/ops_history/meta.hpp"
#include "qel_exec_history/ops_history/runner.hpp"
#include "qel_exec_history/ops_history/techlog_history.hpp"
#include "qel_metrics_store/busy.hpp"
#include "qel_metrics_store/labels.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::techlog_history {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace ms = qel_metrics_store;
using ops_history::hour_floor;
using ops_history::opt_field;
using ops_history::read_meta_i64;
using ops_history::whole_seconds;

namespace {

constexpr std::string_view kTarget = "qel::techlog_history";
// Start of the next hour catch_up has to read; it moves forward by 3600 once an hour is stored.
constexpr std::string_view kBookmark = "techlog.history.bookmark";
// Start of the oldest hour backfill has dealt with; the next one it reads is the 3600 seconds
// before it.
constexpr std::string_view kCursor = "techlog.history.backfill_cursor";
// Length of the current run of empty hours met on the way back, stored so that the run can span
// several rounds.
constexpr std::string_view kStreak = "techlog.history.empty_streak";
constexpr std::string_view kDone = "techlog.history.backfill_done";
// Earliest hour for which points were written; an hour without points leaves it alone.
constexpr std::string_view kOldest = "techlog.history.oldest";
// An event type outside this list gets no series; its name is collected for the warning at the end
// of the round.
constexpr std::array<std::string_view, 13> kKnown{"EXCP",    "CONN",     "SDBL",     "ATTN",      "CALL",
                                                  "TLOCK",   "SCALL",    "DBMSSQL",  "Context",   "TTIMEOUT",
                                                  "EXCPCNTX", "TDEADLOCK", "DBPOSTGRS"};

std::string_view status_text(Status s) {
  // The enum value is the index, so the order here has to follow the declaration of Status, and a
  // new status needs its text added.
  static constexpr std::array<std::string_view, 4> kTexts{"ok", "not_enabled", "unavailable", "busy"};
  return kTexts[static_cast<std::size_t>(s)];
}

struct MetaPair {
  std::string_view key;
  std::int64_t value;
};

// Asks the cache before the store. An id is cached only once the store has returned it, so a
// failed lookup is made afresh next time.
ms::StoreResult<std::int64_t> series_id(TechlogHistory& h, const std::string& key) {
  if (const auto it = h.series_ids.find(key); it != h.series_ids.end()) return it->second;
  auto id = ms::ensure_series(h.store, key, ms::labels::label_for(key).unit, "techlog");
  if (id) h.series_ids.emplace(key, *id);
  return id;
}

// One attempt of an hour's points and meta pairs; the bucket count.
ms::StoreResult<std::uint64_t> write_once(TechlogHistory& h, const Aggregates& aggregates, std::int64_t hour,
                                          const std::vector<MetaPair>& pairs) {
  std::vector<ms::SeriesBucket> buckets;
  for (const auto& a : aggregates.aggregates) {
    if (std::ranges::find(kKnown, a.event_type) == kKnown.end()) {
      if (std::ranges::find(h.unfamiliar, a.event_type) == h.unfamiliar.end()) h.unfamiliar.push_back(a.event_type);
      h.unfamiliar_count = ops_history::saturating_add(h.unfamiliar_count, a.count);
      continue;
    }
    // The count is written even without timings, while a zero average or percentile gives no
    // point. For CALL with a count of 40, avg_us 2500 and p95_us 0 the result is
    // techlog.CALL.count = 40 and techlog.CALL.avg_ms = 2.5.
    std::vector<std::pair<std::string, double>> values{{"techlog." + a.event_type + ".count", static_cast<double>(a.count)}};
    if (a.avg_us > 0) values.emplace_back("techlog." + a.event_type + ".avg_ms", a.avg_us / 1000.0);
    if (a.p95_us > 0) values.emplace_back("techlog." + a.event_type + ".p95_ms", a.p95_us / 1000.0);
    for (const auto& [key, value] : values) {
      auto id = series_id(h, key);
      if (!id) return std::unexpected(std::move(id.error()));
      buckets.push_back({*id, hour, value, value, value, 1});
    }
  }
  if (!buckets.empty()) {
    // Points go before the meta pairs: if this write fails, the bookmark or cursor has not passed
    // the hour, which is then read again instead of being lost.
    if (auto done = ms::write_buckets(h.store, ms::Layer::Hour, buckets); !done) return std::unexpected(done.error());
    auto oldest = read_meta_i64(h.store, kOldest);
    if (!oldest) return std::unexpected(std::move(oldest.error()));
    // Moves only downwards, so backfill lowers the mark and later catch-up hours leave it in
    // place.
    if (!*oldest || **oldest > hour) {
      if (auto done = h.store.meta_set(kOldest, std::to_string(hour)); !done) return std::unexpected(done.error());
    }
  }
  for (const auto& p : pairs) {
    if (auto done = h.store.meta_set(p.key, std::to_string(p.value)); !done) return std::unexpected(done.error());
  }
  // Zero is a success too: an hour without events still moves the bookmark or cursor.
  return buckets.size();
}

// g++ 12 takes the frames that Asio's recycling allocator gives the
// coroutines here for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<std::optional<std::uint64_t>> write_hour(TechlogHistory& h, const Aggregates& aggregates,
                                                         std::int64_t hour, const std::vector<MetaPair>& pairs) {
  const auto start = h.clock->steady_now();
  // The setting is 64 bits wide and the policy counts in 32, so it is clamped before the cast;
  // 4294967296 would otherwise become 0.
  const ms::busy::BusyRetry policy{h.config.write_retry_pause,
                                   static_cast<std::uint32_t>(std::min<std::uint64_t>(h.config.write_retry_attempts, UINT32_MAX))};
  auto waited = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(h.clock->steady_now() - start); };
  for (std::uint32_t attempt = 1;; ++attempt) {
    auto written = write_once(h, aggregates, hour, pairs);
    if (written) {
      ms::busy::log_busy_end("techlog history", attempt, waited(), ms::busy::kWentThrough);
      co_return *written;
    }
    // Only busy errors are tried again. With 3 attempts there are at most two pauses, and a
    // setting of 0 still gives one attempt because the check comes after the write.
    if (ms::busy::is_busy(written.error()) && attempt < policy.attempts) {
      ms::busy::log_retry(policy, "techlog history", attempt, written.error());
      co_await h.timer->sleep_for(policy.pause);
      continue;
    }
    ms::busy::log_busy_end("techlog history", attempt, waited(), ms::busy::kGivenUp);
    log::warn(kTarget, "techlog history: write failed", {{"hour", hour}, {"error", to_string(written.error())}});
    co_return std::nullopt;
  }
}

// Sets h.status on every path that returns, so after several calls it describes the last one. An
// empty result tells the caller to stop its loop with the hour unread.
asio::awaitable<std::optional<Aggregates>> call_hour(TechlogHistory& h, std::int64_t from) {
  const std::int64_t to = from + 3600;
  auto answer = co_await h.source->aggregate(from, to);
  // Drops the text left by an earlier call, so that a reason is present only together with
  // NotEnabled.
  h.reason.reset();
  if (!answer) {
    const auto& e = answer.error();
    using K = SourceError::Kind;
    if (e.kind == K::NotEnabled) {
      h.status = Status::NotEnabled;
      h.reason = e.text;
      log::debug(kTarget, "techlog history: tech log is not enabled", {{"from", from}, {"to", to}, {"reason", e.text}});
    } else if (e.kind == K::Busy) {
      h.status = Status::Busy;
      log::debug(kTarget, "techlog history: index is being written, round skipped", {{"from", from}, {"to", to}, {"reason", e.text}});
    } else {
      // Also takes in BadAnswer from the source, such as an hour that could not be turned into
      // local time.
      h.status = Status::Unavailable;
      log::warn(kTarget, "techlog history: tool unavailable", {{"from", from}, {"to", to}, {"error", display(e)}});
    }
    co_return std::nullopt;
  }
  auto read = points::read_aggregates(*answer);
  if (!read) {
    log::warn(kTarget, "techlog history: bad answer", {{"from", from}, {"to", to}, {"error", display(read.error())}});
    h.status = Status::Unavailable;
    co_return std::nullopt;
  }
  h.status = Status::Ok;
  co_return std::move(*read);
}

void finish_backfill(TechlogHistory& h, std::string_view reason) {
  auto oldest = read_meta_i64(h.store, kOldest);
  log::info(kTarget, "techlog history: backfill finished",
            {{"reason", reason}, opt_field("oldest", oldest ? *oldest : std::nullopt)});
  // With this flag stored, later rounds leave backfill at once. If the write fails, the next round
  // goes on from the saved cursor.
  if (auto done = h.store.meta_set(kDone, "1"); !done) {
    log::warn(kTarget, "techlog history: meta write failed", {{"error", to_string(done.error())}});
  }
}

asio::awaitable<RoundCounts> catch_up(TechlogHistory& h, std::int64_t cursor, std::int64_t index_end) {
  RoundCounts counts;
  // index_end is never above the current hour, so the hour still running is left for later. With
  // the bookmark at 7200 and index_end at 14400, the hours 7200 and 10800 are read, unless
  // catch_up_hours stops the loop earlier.
  for (std::uint64_t n = 0; n < h.config.catch_up_hours && cursor < index_end; ++n) {
    auto aggregates = co_await call_hour(h, cursor);
    if (!aggregates) break;
    // Checked after the call, because the mark may appear while the tool is working. The answer is
    // then dropped with the bookmark unmoved, and the next round gets its start from
    // start_at_mark.
    if (ops_history::index_clear::read_mark(h.store, cursor)) break;
    std::vector<MetaPair> pairs;
    pairs.push_back({kBookmark, cursor + 3600});
    auto written = co_await write_hour(h, *aggregates, cursor, pairs);
    if (!written) break;
    counts.hours += 1;
    counts.points += *written;
    cursor += 3600;
    co_await h.timer->sleep_for(h.config.call_pause);
  }
  co_return counts;
}

asio::awaitable<RoundCounts> backfill(TechlogHistory& h, std::int64_t current_hour, std::int64_t index_end) {
  RoundCounts counts;
  auto done = h.store.meta_get(kDone);
  auto cursor_read = read_meta_i64(h.store, kCursor);
  auto streak_read = read_meta_i64(h.store, kStreak);
  // All three values are needed together: going on with a default in place of a failed read could
  // restart the walk at the current hour or lose the streak.
  if (!done || !cursor_read || !streak_read) {
    const auto& error = !done ? done.error() : !cursor_read ? cursor_read.error() : streak_read.error();
    log::warn(kTarget, "techlog history: backfill state not read, backfill skipped", {{"error", to_string(error)}});
    co_return counts;
  }
  if (*done && **done == "1") co_return counts;
  // Without a stored cursor the walk begins at the current hour, so the first hour read is the one
  // just before it. On a first run catch_up starts at that same boundary and goes the other way.
  std::int64_t cursor = cursor_read->value_or(current_hour);
  std::int64_t streak = *streak_read && **streak_read > 0 ? **streak_read : 0;
  const std::int64_t limit = ops_history::saturating_sub(current_hour, whole_seconds(h.config.backfill_depth));
  for (std::uint64_t n = 0; n < h.config.backfill_hours; ++n) {
    if (cursor <= limit) {
      finish_backfill(h, "предельная глубина");
      break;
    }
    // The hour to read ends at the cursor, so a cursor past index_end means the index does not
    // reach that far yet. Backfill is not marked as done and tries again in a later round.
    if (cursor > index_end) {
      log::debug(kTarget, "techlog history: backfill waits for the tech log index", {{"cursor", cursor}, {"index_end", index_end}});
      break;
    }
    const std::int64_t hour = cursor - 3600;
    auto aggregates = co_await call_hour(h, hour);
    if (!aggregates) break;
    // One hour with an answer that is not empty, even if it holds just unfamiliar events, starts
    // the run of empty hours over.
    const std::int64_t next = aggregates->aggregates.empty() ? ops_history::saturating_add(streak, 1) : 0;
    std::vector<MetaPair> pairs;
    // Both values are saved with the hour, so a restart resumes at the same place with the same
    // streak. From cursor 36000 the hour 32400 is read, and 32400 becomes the new cursor.
    pairs.push_back({kCursor, hour});
    pairs.push_back({kStreak, next});
    auto written = co_await write_hour(h, *aggregates, hour, pairs);
    if (!written) break;
    counts.hours += 1;
    counts.points += *written;
    cursor = hour;
    streak = next;
    // Tested after the write, so the last empty hour is already covered by the saved cursor. With
    // a limit of 3, the third empty hour in a row ends the backfill.
    if (static_cast<std::uint64_t>(streak) >= h.config.empty_streak_limit) {
      finish_backfill(h, "индекс кончился");
      break;
    }
    co_await h.timer->sleep_for(h.config.call_pause);
  }
  co_return counts;
}

void write_status(TechlogHistory& h, std::int64_t now) {
  // A busy index says nothing about whether the log is set up, and a round without calls has
  // learned nothing, so the earlier status and check time stay.
  if (!h.status || *h.status == Status::Busy) return;
  if (auto done = h.store.meta_set("techlog.history.status", status_text(*h.status)); !done) {
    log::warn(kTarget, "techlog history: status not written", {{"error", to_string(done.error())}});
    return;
  }
  // Written after the status, and skipped when that fails, because retry_paused takes this time as
  // proof of a completed check.
  if (auto done = h.store.meta_set("techlog.history.checked_at", std::to_string(now)); !done) {
    log::warn(kTarget, "techlog history: meta write failed", {{"key", "techlog.history.checked_at"}, {"error", to_string(done.error())}});
  }
}

// Unavailable, Busy and an empty status match neither branch, so they leave a running pause and
// its length as they were.
void update_backoff(TechlogHistory& h, std::int64_t now) {
  if (h.status == Status::NotEnabled) {
    // Uses the current delay before the next line raises it, so the first pause has the starting
    // length. With now at 1000000 and a backoff of 600 seconds, the retry is due at 1000600.
    h.next_retry = ops_history::saturating_add(now, whole_seconds(h.backoff));
    h.backoff = std::min(h.config.retry_backoff_max, collector::next_retry_backoff(h.backoff, h.config.retry_backoff_max));
    // The notice is logged on entering the backoff, not on every failed retry; the matching one
    // comes when reading resumes.
    if (!h.backing_off) {
      h.backing_off = true;
      log::info(kTarget, "techlog history: tech log is not enabled, retrying with backoff",
                {{"reason", h.reason.value_or("журнал не включён")}, {"next_retry", h.next_retry}, {"delay_secs", h.next_retry - now}});
    }
  } else if (h.status == Status::Ok) {
    h.backoff = h.backoff_reset;
    h.next_retry = 0;
    if (h.backing_off) {
      h.backing_off = false;
      log::info(kTarget, "techlog history: reading resumed");
    }
  }
}

// Steps 3 and 4 of the round: where to start and how far the index reaches.
std::optional<std::pair<std::int64_t, std::int64_t>> start_and_end(TechlogHistory& h, std::int64_t current_hour) {
  auto bookmark = read_meta_i64(h.store, kBookmark);
  std::int64_t start = current_hour;
  // Three cases are kept apart: a failed read, no bookmark yet, and a stored one. Treating a
  // failed read as a first run would jump to the current hour and leave a gap.
  if (bookmark && !*bookmark) {
    if (auto done = h.store.meta_set(kBookmark, std::to_string(current_hour)); !done) {
      log::warn(kTarget, "techlog history: meta write failed", {{"key", kBookmark}, {"error", to_string(done.error())}});
    }
    log::info(kTarget, "techlog history: first run, bookmark set to the current hour", {{"bookmark", current_hour}});
  } else if (bookmark) {
    auto moved = ops_history::index_clear::start_at_mark(h.store, kBookmark, **bookmark);
    // A failed move is put back into bookmark, so the check below handles it together with a
    // failed read.
    if (!moved) bookmark = std::unexpected(std::move(moved.error()));
    else start = *moved;
  }
  if (!bookmark) {
    log::warn(kTarget, "techlog history: bookmark not read, round skipped", {{"error", to_string(bookmark.error())}});
    return std::nullopt;
  }
  std::int64_t index_end = current_hour;
  if (h.config.follow_index) {
    auto status = h.store.meta_get("techlog.index.status");
    // When the index is reported as not enabled, the coverage mark is not read. The empty success
    // value stands in for it, so that a false covered means a real read error.
    auto covered = status && !(*status && **status == "not_enabled") ? read_meta_i64(h.store, "techlog.index.covered_until")
                                                                      : ms::StoreResult<std::optional<std::int64_t>>{};
    if (!status || !covered) {
      const auto& error = !status ? status.error() : covered.error();
      log::warn(kTarget, "techlog history: index mark not read, round skipped", {{"error", to_string(error)}});
      return std::nullopt;
    }
    if (!(*status && **status == "not_enabled")) {
      // Without a coverage mark nothing may be read yet, and the lowest value makes both loops
      // stop before a call. For a status of not_enabled index_end stays at the current hour, so
      // that a call can still find out whether the log has come back.
      index_end = *covered ? std::min(**covered, current_hour) : std::numeric_limits<std::int64_t>::min();
    }
  }
  return std::pair{start, index_end};
}

}  // namespace

bool retry_paused(TechlogHistory& h, std::int64_t now) {
  if (now >= h.next_retry) return false;
  // A setup verified after the last check lifts the pause, since the reason for it may be gone. If
  // either mark cannot be read, the pause is kept.
  auto verified = read_meta_i64(h.store, "techlog.setup.verified_at");
  auto checked = verified && *verified ? read_meta_i64(h.store, "techlog.history.checked_at")
                                       : ms::StoreResult<std::optional<std::int64_t>>{};
  if (!verified || !checked) {
    log::warn(kTarget, "techlog history: setup mark not read, pause kept",
              {{"error", to_string(!verified ? verified.error() : checked.error())}});
  } else if (*verified && (!*checked || **checked < **verified)) {
    // With verified_at 1200, checked_at 1000 and next_retry 5000, a round at 1300 goes ahead. Once
    // it stores 1300 as checked_at, the pause applies again.
    log::info(kTarget, "techlog history: setup verified since last check, pause not applied", {{"next_retry", h.next_retry}});
    return false;
  }
  log::debug(kTarget, "techlog history: retry paused", {{"next_retry", h.next_retry}});
  return true;
}

asio::awaitable<RoundCounts> round(TechlogHistory& h, std::int64_t now) {
  // These fields describe one round. They are cleared before the early returns, so a skipped round
  // does not show the status of the one before.
  h.status.reset();
  h.reason.reset();
  h.unfamiliar.clear();
  h.unfamiliar_count = 0;
  if (ops_history::runner::index_file_work_in_force(h.store, now)) {
    log::info(kTarget, "techlog history: the index files are being worked on; round skipped");
    co_return RoundCounts{};
  }
  const auto start = h.clock->steady_now();
  const std::int64_t current_hour = hour_floor(now);
  const auto bounds = start_and_end(h, current_hour);
  if (!bounds) co_return RoundCounts{};
  const auto [bookmark, index_end] = *bounds;
  log::info(kTarget, "techlog history round started",
            {{"bookmark", bookmark}, {"current_hour", current_hour}, {"index_end", index_end}});
  if (index_end < current_hour) {
    log::info(kTarget, "techlog history: tech log index is not refreshed up to now; later hours wait for it", {{"index_end", index_end}});
  }
  RoundCounts counts = co_await catch_up(h, bookmark, index_end);
  // An empty status means catch_up had nothing to ask, which is no obstacle. After a failed call
  // backfill is left out, as it would use the same source.
  if (!h.status || h.status == Status::Ok) {
    const auto more = co_await backfill(h, current_hour, index_end);
    counts.hours += more.hours;
    counts.points += more.points;
  }
  // Called once after both loops, so unfamiliar types from several hours share one warning.
  points::unknown_event(h.unfamiliar, h.unfamiliar_count);
  write_status(h, now);
  update_backoff(h, now);
  std::optional<std::string> status;
  if (h.status) status = std::string(status_text(*h.status));
  log::info(kTarget, "techlog history round finished",
            {{"hours", counts.hours}, {"points", counts.points}, opt_field("status", status),
             {"duration_ms", std::chrono::duration_cast<std::chrono::milliseconds>(h.clock->steady_now() - start).count()}});
  co_return counts;
}

namespace {

struct Task {
  std::filesystem::path store_path;
  ms::StoreConfig store_config;
  std::shared_ptr<TechlogEventSource> source;
  TechlogHistoryConfig config;
  std::string version;
  TaskServices services;
  // Empty until run has opened the store; after that it is not replaced, so the reference run
  // takes to it stays valid.
  std::optional<TechlogHistory> history;
};

asio::awaitable<void> run(Task* t) {
  auto& timer = *t->services.timer;
  co_await timer.sleep_for(t->config.initial_delay);
  while (!t->history) {
    auto store = ms::MetricsStore::open(t->store_path, t->store_config, t->services.clock);
    if (store) {
      // Keeps a starting delay set above the maximum from exceeding it. The same value is what
      // update_backoff returns to after a good round.
      const auto backoff = std::min(t->config.retry_backoff_start, t->config.retry_backoff_max);
      t->history.emplace(TechlogHistory{.store = std::move(*store), .config = t->config, .source = t->source,
                                        .clock = t->services.clock, .timer = t->services.timer,
                                        .backoff = backoff, .backoff_reset = backoff});
      break;
    }
    log::warn(kTarget, "techlog history: metrics store not opened; retrying next round",
              {{"path", t->store_path.string()}, {"error", to_string(store.error())}});
    co_await timer.sleep_for(t->config.interval);
  }
  auto& h = *t->history;
  for (;;) {
    const std::int64_t now = qel_platform::unix_seconds(*t->services.clock);
    if (ms::single_writer::service_owns_store(h.store, t->store_config.role == ms::WriterRole::Service, now, 90, t->version)) {
      log::info(kTarget, "techlog history: service heartbeat is fresh; round skipped");
    } else if (h.config.gate.postpone_heavy_round("techlog_history")) {
      // A postponed round is offered again after 300 seconds at the latest, not after a possibly
      // much longer interval.
      co_await timer.sleep_for(std::min<nanoseconds>(t->config.interval, std::chrono::seconds(300)));
      continue;
    } else if (!retry_paused(h, now)) {
      co_await round(h, now);
    }
    co_await timer.sleep_for(t->config.interval);
  }
}

}  // namespace

std::optional<TaskHandle> spawn(std::filesystem::path store_path, ms::StoreConfig store_config,
                                std::shared_ptr<TechlogEventSource> source, TechlogHistoryConfig config,
                                std::string program_version, TaskServices services) {
  if (!config.enabled) {
    log::info(kTarget, "techlog history disabled by config; not spawning");
    return std::nullopt;
  }
  log::info(kTarget, "techlog history spawned",
            {{"initial_delay_secs", whole_seconds(config.initial_delay)},
             {"interval_secs", whole_seconds(config.interval)},
             {"path", store_path.string()}});
  // Taken out first, because services is moved into the task on the next line.
  auto runtime = services.runtime;
  auto task = std::make_shared<Task>(Task{std::move(store_path), std::move(store_config), std::move(source),
                                          std::move(config), std::move(program_version), std::move(services), std::nullopt});
  auto signal = std::make_shared<asio::cancellation_signal>();
  // The handler owns both task and signal: run works through a raw pointer and the slot refers
  // into the signal, so neither may go before the coroutine ends.
  asio::co_spawn(runtime, run(task.get()), asio::bind_cancellation_slot(signal->slot(), [task, signal](const std::exception_ptr&) {}));
  return TaskHandle(signal);
}

#pragma GCC diagnostic pop

}  // namespace qel_exec_history::techlog_history
