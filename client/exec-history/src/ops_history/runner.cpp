/*
 * Opens the runner and keeps the store side of a round: marks, takeover and load checks, pruning
 * and thinning bounds, status and backoff. The marks are kept as text under fixed keys in the
 * metrics store, while the status, flags and delays live on OpsRunner. When a mark can't be read,
 * the bound functions give no bound and coverage counts as incomplete, so less is removed or taken
 * as done. Within a round round_outcome sets the status first, and write_status and
 * nothing_to_read act on it afterwards.
 */
#include "qel_exec_history/ops_history/runner.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "ops_history/opt_field.hpp"
#include "qel_exec_history/ops_history/index_clear.hpp"
#include "qel_exec_history/ops_history/meta.hpp"
#include "qel_metrics_store/labels.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::ops_history {

namespace log = qel_observability;
namespace ms = qel_metrics_store;

namespace {
constexpr std::string_view kRunnerTarget = "qel::ops_history";
}

// The enum value is the index into the table, so the texts must stay in the order of RoundStatus,
// and a new status needs its text at the matching place.
std::string_view status_text(RoundStatus status) {
  static constexpr std::array<std::string_view, 6> kTexts{"ok", "not_enabled", "unavailable", "no_bases", "indexing", "busy"};
  return kTexts[static_cast<std::size_t>(status)];
}

RoundTotals& RoundTotals::operator+=(const RoundTotals& other) {
  hours += other.hours;
  hour_records += other.hour_records;
  raw_calls += other.raw_calls;
  return *this;
}

// Gives no runner when the store can't be opened; the reason goes to the log only.
std::optional<OpsRunner> OpsRunner::open(const std::filesystem::path& store_path, ms::StoreConfig store_config,
                                         std::shared_ptr<OpsSource> source, OpsHistoryConfig config,
                                         std::string version, std::shared_ptr<const qel_platform::Clock> clock,
                                         std::shared_ptr<qel_exec_proto::Timer> timer) {
  auto store = ms::MetricsStore::open(store_path, std::move(store_config), clock);
  if (!store) {
    log::warn(kRunnerTarget, "ops history: metrics store not opened; retrying next round",
              {{"path", store_path.string()}, {"error", to_string(store.error())}});
    return std::nullopt;
  }
  // Worked out before config is moved from. A start delay above the maximum is held to it: 600 s
  // with a maximum of 300 s gives 300 s.
  const auto backoff = std::min(config.retry_backoff_start, config.retry_backoff_max);
  return OpsRunner{.store = std::move(*store),
                   .source = std::move(source),
                   .config = std::move(config),
                   .clock = std::move(clock),
                   .timer = std::move(timer),
                   .backoff = backoff,
                   .backoff_reset = backoff,
                   .version = std::move(version)};
}

// Asks the store only for a key that is not in series_ids yet. Only a successful id is remembered,
// so a failed key is tried again at the next call.
ms::StoreResult<std::int64_t> OpsRunner::series_id(std::string_view key, std::string_view source_text) {
  if (const auto it = series_ids.find(key); it != series_ids.end()) return it->second;
  const auto label = ms::labels::label_for(key);
  auto id = ms::ensure_series(store, key, label.unit, source_text);
  if (id) series_ids.emplace(std::string(key), *id);
  return id;
}

ms::busy::BusyRetry OpsRunner::busy_retry() const {
  // A plain cast would wrap, turning 4294967296 attempts into 0, so the count is first held to the
  // 32-bit maximum.
  const auto attempts = std::min<std::uint64_t>(config.write_retry_attempts, std::numeric_limits<std::uint32_t>::max());
  return {config.write_retry_pause, static_cast<std::uint32_t>(attempts)};
}

std::int64_t OpsRunner::now() const { return qel_platform::unix_seconds(*clock); }

}  // namespace qel_exec_history::ops_history

namespace qel_exec_history::ops_history::runner {

namespace {

constexpr std::string_view kRoundSince = "techlog.index.round_since";
constexpr std::string_view kCoveredUntil = "techlog.index.covered_until";
constexpr std::string_view kBookmark = "ops.history.bookmark";
constexpr std::string_view kCursor = "ops.history.backfill_cursor";
constexpr std::string_view kStreak = "ops.history.empty_streak";
constexpr std::string_view kDone = "ops.history.backfill_done";

}  // namespace

// The work is in force up to and including the stored second; a missing value counts as no work.
bool index_file_work_in_force(qel_metrics_store::MetricsStore& store, std::int64_t now) {
  const auto until = store.meta_get_i64("service_stop_until");
  return until && *until >= now;
}

// Index file work is tested before ownership of the store. Either one sets
// runner.service_took_over, by which round later knows to release the source and skip its closing
// steps; the flag is not cleared here.
bool service_took_over(OpsRunner& runner) {
  if (index_file_work_in_force(runner.store, runner.now())) {
    log::info(kRunnerTarget, "ops history: the index files are being worked on; round stopped");
    runner.service_took_over = true;
    return true;
  }
  const bool is_service = runner.store.config().role == ms::WriterRole::Service;
  if (!ms::single_writer::service_owns_store(runner.store, is_service, runner.now(), 90, runner.version)) return false;
  log::info(kRunnerTarget, "ops history: service took over; round stopped");
  runner.service_took_over = true;
  return true;
}

// Only logs and answers; the short sleep and the marks are left to the caller.
bool cluster_busy_postpone(OpsRunner& runner, std::string_view stage) {
  const auto busy = runner.config.gate.hold_reason();
  if (!busy) return false;
  log::info(kRunnerTarget, "ops history: cluster is busy; round work postponed",
            {{"stage", stage},
             {"reason", hold_text(busy->kind)},
             {"last_poll_ms", busy->last_ms},
             {"median_poll_ms", busy->median_ms},
             {"busy_for_s", busy->busy_for_s}});
  return true;
}

// A failed read is logged, but to the caller it looks the same as no request.
std::optional<std::string> read_retry_request(ms::MetricsStore& store) {
  auto value = store.meta_get("techlog.index.retry_requested");
  if (!value) {
    log::warn(kRunnerTarget, "index retry request not read", {{"error", to_string(value.error())}});
    return std::nullopt;
  }
  return *value;
}

void write_round_since(ms::MetricsStore& store, std::int64_t since) {
  if (auto done = store.meta_set(kRoundSince, std::to_string(since)); !done) {
    log::warn(kRunnerTarget, "ops history: round mark not written", {{"error", to_string(done.error())}});
  }
}

// Deletes the mark only while it still holds this round's own start, so a mark set with another
// time stays. If there is no mark, done keeps its default success and nothing is logged.
void clear_round_since(ms::MetricsStore& store, std::int64_t since) {
  auto value = store.meta_get(kRoundSince);
  ms::StoreResult<void> done;
  if (!value) {
    done = std::unexpected(std::move(value.error()));
  } else if (*value && **value == std::to_string(since)) {
    done = store.meta_delete(kRoundSince);
  }
  if (!done) log::warn(kRunnerTarget, "ops history: round mark not cleared", {{"error", to_string(done.error())}});
}

// Tells whether the span from from up to to is covered and, if not, where the unread part begins.
// For 100 to 200, a stored 200 is complete, 150 is incomplete with unread_from 150, and 50 or no
// mark gives 100. An empty span counts as covered.
Coverage read_covered_until(ms::MetricsStore& store, std::int64_t from, std::int64_t to) {
  if (from >= to) return {false, from};
  auto covered = read_meta_i64(store, kCoveredUntil);
  if (!covered) {
    log::warn(kRunnerTarget, "ops history: covered-until mark not read; fresh-only round is not taken as complete",
              {{"error", to_string(covered.error())}});
    return {true, from};
  }
  if (*covered && **covered >= to) return {false, from};
  return {true, *covered && **covered >= from ? **covered : from};
}

// The depth is counted back from the stored coverage and not from the clock, so the bound does not
// move on while the index is behind.
std::optional<std::int64_t> covered_until_for_prune(OpsRunner& runner) {
  auto covered = read_meta_i64(runner.store, kCoveredUntil);
  if (!covered) {
    log::warn(kRunnerTarget, "ops history: covered-until mark not read; index not pruned this round",
              {{"error", to_string(covered.error())}});
    return std::nullopt;
  }
  if (!*covered) return std::nullopt;
  return collector::deep_reading_bound(runner.config, **covered);
}

// Thinning must not get ahead of a history reader. An active reader that has not finished its
// backfill or has no bookmark stops it altogether; otherwise the earliest bookmark limits the age
// bound. At 10:00 with a thin_age of two hours the age gives 08:00, but a bookmark at 07:00 makes
// it 07:00.
std::optional<std::int64_t> thin_before(OpsRunner& runner, std::int64_t now, bool ops_reader_active) {
  struct Reader {
    std::string_view bookmark;
    std::string_view done;
    bool active;
  };
  const std::array<Reader, 2> readers{{{kBookmark, kDone, ops_reader_active},
                                       {"techlog.history.bookmark", "techlog.history.backfill_done",
                                        runner.config.techlog_history_enabled}}};
  // Stays at the maximum when no reader is active, so the age alone then decides.
  std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
  auto fail = [](const ms::MetricsStoreError& error) {
    log::warn(kRunnerTarget, "ops history: history readers' bookmarks not read; index not thinned this round",
              {{"error", to_string(error)}});
    return std::nullopt;
  };
  for (const auto& reader : readers) {
    if (!reader.active) continue;
    auto done = runner.store.meta_get(reader.done);
    if (!done) return fail(done.error());
    if (!*done || **done != "1") return std::nullopt;
    auto bookmark = read_meta_i64(runner.store, reader.bookmark);
    if (!bookmark) return fail(bookmark.error());
    if (!*bookmark) return std::nullopt;
    earliest = std::min(earliest, **bookmark);
  }
  return std::min(saturating_sub(hour_floor(now), whole_seconds(runner.config.thin_age)), earliest);
}

// On the first run the bookmark and the backfill cursor both start one hour back: an hour_now of
// 36000 gives 32400. A stored bookmark goes through index_clear::start_at_mark instead.
ms::StoreResult<std::int64_t> read_bookmark(ms::MetricsStore& store, std::int64_t hour_now) {
  auto bookmark = read_meta_i64(store, kBookmark);
  if (!bookmark) return std::unexpected(std::move(bookmark.error()));
  if (*bookmark) return index_clear::start_at_mark(store, kBookmark, **bookmark);
  const std::int64_t b = hour_now - 3600;
  if (auto done = store.meta_set(kBookmark, std::to_string(b)); !done) return std::unexpected(std::move(done.error()));
  // If this write fails the bookmark is already stored, and the next call no longer takes the
  // first-run path. read_backfill_state then falls back on default_cursor for the missing cursor.
  if (auto done = store.meta_set(kCursor, std::to_string(b)); !done) return std::unexpected(std::move(done.error()));
  log::info(kRunnerTarget, "ops history: first run, reading from the previous hour", {{"bookmark", b}});
  return b;
}

// No state means that the backfill is done or that a mark could not be read; only the log tells
// which.
std::optional<BackfillState> read_backfill_state(ms::MetricsStore& store, std::int64_t default_cursor) {
  auto fail = [](const ms::MetricsStoreError& error) {
    log::warn(kRunnerTarget, "ops history: backfill state not read, backfill skipped", {{"error", to_string(error)}});
    return std::nullopt;
  };
  auto done = store.meta_get(kDone);
  if (!done) return fail(done.error());
  if (*done && **done == "1") return std::nullopt;
  auto cursor = read_meta_i64(store, kCursor);
  if (!cursor) return fail(cursor.error());
  auto streak = read_meta_i64(store, kStreak);
  if (!streak) return fail(streak.error());
  // A negative streak is read as 0, because the cast would turn -1 into a huge count.
  return BackfillState{cursor->value_or(default_cursor),
                       *streak && **streak >= 0 ? static_cast<std::uint64_t>(**streak) : 0};
}

// Stores the "1" that read_backfill_state and thin_before look for. A failed write is logged and
// also returned, so the caller can tell that the backfill is not marked as done.
ms::StoreResult<void> finish_backfill(ms::MetricsStore& store, std::string_view reason) {
  log::info(kRunnerTarget, "ops history: backfill finished", {{"reason", reason}});
  auto done = store.meta_set(kDone, "1");
  if (!done) log::warn(kRunnerTarget, "ops history: meta write failed", {{"error", to_string(done.error())}});
  return done;
}

// Busy itself is not stored: if an hour was read it is written as ok, and if not, the earlier
// status and checked_at stay. checked_at follows only a successful status write.
void write_status(OpsRunner& runner, std::int64_t now) {
  if (!runner.status) return;
  if (*runner.status == RoundStatus::Busy && !runner.hour_read) return;
  const auto text = *runner.status == RoundStatus::Busy ? status_text(RoundStatus::Ok) : status_text(*runner.status);
  auto done = runner.store.meta_set("ops.history.status", text);
  if (done) done = runner.store.meta_set("ops.history.checked_at", std::to_string(now));
  if (!done) log::warn(kRunnerTarget, "ops history: status not written", {{"error", to_string(done.error())}});
}

// NotEnabled lengthens the pause, Ok ends it, and the other statuses leave the backoff alone.
void nothing_to_read(OpsRunner& runner, std::int64_t now) {
  if (runner.status == RoundStatus::NotEnabled) {
    // Uses the delay before it is raised, so the first pause has the starting length and the next
    // one the longer value.
    runner.next_retry = saturating_add(now, whole_seconds(runner.backoff));
    runner.backoff = std::min(collector::next_retry_backoff(runner.backoff, runner.config.retry_backoff_max),
                              runner.config.retry_backoff_max);
    // The flag limits the message to the start of a pause, not one for each retry.
    if (!runner.backing_off) {
      runner.backing_off = true;
      log::info(kRunnerTarget, "ops history: nothing to read, retrying with backoff",
                {{"status", "not_enabled"}, {"next_retry", runner.next_retry}});
    }
  } else if (runner.status == RoundStatus::Ok) {
    // The reset value is held to the maximum as well, so the next pause can't start above it.
    runner.backoff = std::min(runner.backoff_reset, runner.config.retry_backoff_max);
    runner.backoff_reset = runner.backoff;
    runner.next_retry = 0;
    if (runner.backing_off) {
      runner.backing_off = false;
      log::info(kRunnerTarget, "ops history: reading resumed");
    }
  }
}

// Sorts a source error into what the tail of round acts on. NotEnabled leads to the backoff, Busy
// to a short sleep, and Unavailable and BadAnswer leave a failure_message, which is what adds to
// the failure streak.
void round_outcome(OpsRunner& runner, const SourceError& error) {
  using K = SourceError::Kind;
  switch (error.kind) {
    case K::NotEnabled:
      log::debug(kRunnerTarget, "ops history: tech log is not enabled", {{"error", display(error)}});
      runner.status = RoundStatus::NotEnabled;
      return;
    case K::Busy:
      log::warn(kRunnerTarget, "ops history: index is being written by another process, round skipped",
                {{"error", display(error)}});
      runner.short_sleep = true;
      runner.status = RoundStatus::Busy;
      return;
    case K::Unavailable:
    case K::BadAnswer:
      break;
  }
  log::debug(kRunnerTarget, "ops history: tool unavailable", {{"error", display(error)}});
  runner.failure_message = display(error);
  runner.status = RoundStatus::Unavailable;
}

}  // namespace qel_exec_history::ops_history::runner
