/*
 * Reads the older history of each infobase backwards, portion by portion, from a cursor that moves
 * towards the past. run collects the infobases still to be read through read_state and gives each
 * a portion per pass; portion calls the tool, lets incomplete_answer decide how far the cursor may
 * move, and writes the answer with the new cursor or stall count. Progress lives in the meta
 * records backfill_cursor, backfill_stalls and backfill_done, so it carries over between rounds.
 * An infobase leaves the round as soon as a portion brings no progress, and leaves backfill
 * altogether through finish.
 */
#include <algorithm>

#include "../common.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::eventlog_history::runner::backfill {

namespace log = qel_observability;

namespace {

std::string error_of(const qel_metrics_store::MetricsStoreError& e) { return qel_metrics_store::to_string(e); }

void meta_write_failed(const EventlogInfobase& infobase, const qel_metrics_store::MetricsStoreError& error) {
  log::warn(kTarget, "eventlog history: meta write failed", {{"infobase", infobase.name}, {"error", error_of(error)}});
}

// A log field that may be absent: logged as "none".
std::string shown(std::optional<std::int64_t> value) { return value ? std::to_string(*value) : "none"; }

// Both a natural end and a deferral come through here and are stored alike, as the done flag with
// a zero stall count. backfill_cursor is not touched, so deleting the flag is enough to go on from
// the same place with a fresh count.
void finish(EventlogRunner& runner, const EventlogInfobase& infobase, std::string_view reason,
            std::optional<std::int64_t> log_start, std::int64_t cursor) {
  // The oldest hour is read for the log line alone; a failed read is shown as "none" and stops
  // nothing.
  auto oldest = read_meta_i64(runner.store, history_key(infobase.label, "oldest"));
  log::info(kTarget, "eventlog history: backfill finished",
            {{"infobase", infobase.name}, {"reason", reason}, {"cursor", cursor}, {"log_start", shown(log_start)},
             {"oldest", shown(oldest ? *oldest : std::nullopt)}});
  // If the flag is not stored, read_state will pick the infobase up again in a later round.
  if (auto set = runner.store.meta_set(history_key(infobase.label, "backfill_done"), "1"); !set) {
    meta_write_failed(infobase, set.error());
  }
  if (auto set = runner.store.meta_set(history_key(infobase.label, "backfill_stalls"), "0"); !set) {
    meta_write_failed(infobase, set.error());
  }
}

void defer(EventlogRunner& runner, const EventlogInfobase& infobase, std::int64_t cursor,
           std::optional<std::int64_t> log_start, std::uint64_t rounds) {
  log::warn(kTarget,
            "eventlog history: portions covered nothing new (incomplete answers or call timeouts) for too many rounds "
            "in a row; backfill deferred, the older history stays unread; to resume manually delete the resume_key "
            "meta record, the next round retries from backfill_cursor with a fresh stall count",
            {{"infobase", infobase.name}, {"cursor", cursor}, {"rounds", rounds}, {"log_start", shown(log_start)},
             {"resume_key", history_key(infobase.label, "backfill_done")}});
  finish(runner, infobase, "порции не продвигали курсор слишком много кругов подряд", log_start, cursor);
}

// Stores the stall count after a timeout, when there is no answer to write it with. An answer that
// moved nothing has its count written by portion together with the data.
boost::asio::awaitable<StoreResult<void>> record_stall(EventlogRunner& runner, const EventlogInfobase& infobase,
                                                       std::uint64_t count) {
  const std::string key = history_key(infobase.label, "backfill_stalls");
  const std::string job = busy_job(infobase);
  co_return co_await with_busy_retry(runner, job,
                                     [&] { return runner.store.meta_set(key, std::to_string(count)); });
}

void budget_spent(EventlogRunner& runner, std::size_t left) {
  log::info(kTarget, "eventlog history: round budget spent, backfill continues next round",
            {{"bases_left", left}, {"budget_secs", seconds_of(runner.config.round_budget)}});
}

bool budget_is_spent(const EventlogRunner& runner, const Round& round) {
  // Reaching the budget exactly already counts as spent.
  return runner.timer->now() - round.started >= runner.config.round_budget;
}

}  // namespace

StoreResult<bool> read_done(EventlogRunner& runner, const EventlogInfobase& infobase) {
  auto done = runner.store.meta_get(history_key(infobase.label, "backfill_done"));
  if (!done) return std::unexpected(std::move(done.error()));
  // An absent flag, or one with a value other than "1", means that backfill is not done.
  return *done == std::optional<std::string>("1");
}

// Gives the starting point for this round, or nothing when backfill is done or one of its records
// cannot be read. Skipping on a failed read matters: falling back to the defaults would restart
// from the current hour or forget earlier stalls.
std::optional<BackfillItem> read_state(EventlogRunner& runner, const EventlogInfobase& infobase,
                                       std::int64_t current_hour) {
  auto done = read_done(runner, infobase);
  if (!done) {
    log::warn(kTarget, "eventlog history: backfill flag not read, backfill skipped",
              {{"infobase", infobase.name}, {"error", error_of(done.error())}});
    return std::nullopt;
  }
  if (*done) return std::nullopt;
  auto cursor = read_meta_i64(runner.store, history_key(infobase.label, "backfill_cursor"));
  auto stalls = read_meta_i64(runner.store, history_key(infobase.label, "backfill_stalls"));
  if (!cursor) {
    log::warn(kTarget, "eventlog history: backfill cursor not read, backfill skipped",
              {{"infobase", infobase.name}, {"error", error_of(cursor.error())}});
    return std::nullopt;
  }
  if (!stalls) {
    log::warn(kTarget, "eventlog history: backfill stalls not read, backfill skipped",
              {{"infobase", infobase.name}, {"error", error_of(stalls.error())}});
    return std::nullopt;
  }
  const std::int64_t stored_stalls = stalls->value_or(0);
  // With no stored cursor, backfill starts at the current hour and goes back from there. The empty
  // streak starts at 0 in each round because it is not stored, and a negative stall count is read
  // as 0.
  return BackfillItem{infobase, cursor->value_or(current_hour), 0,
                      stored_stalls > 0 ? static_cast<std::uint64_t>(stored_stalls) : 0};
}

// Decides where the cursor goes after an answer for portion_start to cursor. A complete search
// moves it to portion_start. An incomplete one moves it to the start of the scanned time, if that
// lies before the cursor: with a portion from 36000 to 50400 scanned from 39600, the cursor
// becomes 39600. If the scanned time is absent, does not parse or begins at the cursor or later,
// the cursor stays and the caller counts a stall.
Moved incomplete_answer(const EventlogInfobase& infobase, std::int64_t portion_start, std::int64_t cursor,
                        const Timeline& answer, std::uint64_t attempt, std::uint64_t limit,
                        const qel_exec_core::ZoneOffsetAt& zone) {
  if (answer.search_complete) return {true, portion_start};
  const auto scanned_from =
      answer.scanned.from.and_then([&](const std::string& text) { return qel_exec_core::parse_local_time(text, zone); });
  if (scanned_from) {
    const std::int64_t hour = floor_hour(*scanned_from);
    // A scan that began before the portion still moves the cursor no further than portion_start.
    const std::int64_t next = std::max(portion_start, hour);
    if (next < cursor) {
      if (hour > portion_start) {
        log::info(kTarget, "eventlog history: incomplete answer, backfill cursor moved only over scanned time",
                  {{"infobase", infobase.name}, {"from", portion_start}, {"cursor", cursor}, {"covered", next}});
      }
      return {true, next};
    }
  }
  log::warn(kTarget, "eventlog history: incomplete answer covered nothing new; backfill cursor stays",
            {{"infobase", infobase.name}, {"from", portion_start}, {"cursor", cursor},
             {"scanned_from", shown(scanned_from)}, {"attempt", attempt}, {"limit", limit}});
  return {false, cursor};
}

// Handles one portion for one infobase. The returned item is set only when the cursor moved and
// there is more to read; an empty one takes the infobase out of the remaining passes of this
// round. The totals are those of the write, and stay at their defaults when nothing was written.
boost::asio::awaitable<std::pair<std::optional<BackfillItem>, RoundTotals>> portion(EventlogRunner& runner,
                                                                                    const Round& round,
                                                                                    BackfillItem item) {
  using Result = std::pair<std::optional<BackfillItem>, RoundTotals>;
  const EventlogInfobase& infobase = item.infobase;
  const std::uint64_t limit = runner.config.backfill_stall_rounds;
  // The depth is checked before the call and the portion is not cut to it, so the last portion may
  // reach further back than backfill_depth.
  if (item.cursor <= add_sat(round.current_hour, -seconds_of(runner.config.backfill_depth))) {
    finish(runner, infobase, "предельная глубина", std::nullopt, item.cursor);
    co_return Result{};
  }
  const std::int64_t start = add_sat(item.cursor, -seconds_of(runner.config.backfill_span));
  const CallOutcome outcome = co_await call_timeline(*runner.adapter, infobase, start, item.cursor);
  record_outcome(runner, infobase, true, outcome);
  if (outcome.kind == CallOutcome::Kind::TimedOut) {
    // A timeout counts against this cursor only if the tool has responded for the infobase;
    // otherwise the tool itself may be down, and the portion is not to blame.
    if (runner.outcomes[infobase.label].responded) {
      const std::uint64_t attempt = item.stalls + 1;
      log::warn(kTarget,
                "eventlog history: backfill call timed out while the tool answers other calls; counted as a stall on "
                "this cursor",
                {{"infobase", infobase.name}, {"cursor", item.cursor}, {"attempt", attempt}, {"limit", limit}});
      // The count must be stored before it can lead to a deferral. With a limit of 3 and 2 stored
      // stalls, this timeout is attempt 3 and defers the backfill.
      if (auto stalled = co_await record_stall(runner, infobase, attempt); !stalled) {
        meta_write_failed(infobase, stalled.error());
      } else if (attempt >= limit) {
        defer(runner, infobase, item.cursor, std::nullopt, attempt);
      }
    } else {
      log::warn(kTarget,
                "eventlog history: backfill call timed out and the tool gave no answer for this infobase this round; "
                "not counted as a stall",
                {{"infobase", infobase.name}, {"cursor", item.cursor}});
    }
    co_return Result{};
  }
  // An unavailable tool or a bad answer changes neither cursor nor stall count; the same portion
  // is due again next round.
  if (outcome.kind != CallOutcome::Kind::Answer) co_return Result{};
  const Timeline& answer = outcome.timeline;
  const Moved moved = incomplete_answer(infobase, start, item.cursor, answer, item.stalls + 1, limit, runner.zone);
  MetaPairs meta;
  if (moved.moved) {
    // Progress resets the stall count, so the limit applies to stalls in a row on one cursor.
    meta = {{history_key(infobase.label, "backfill_stalls"), 0}, {history_key(infobase.label, "backfill_cursor"), moved.cursor}};
  } else {
    meta = {{history_key(infobase.label, "backfill_stalls"), static_cast<std::int64_t>(item.stalls + 1)}};
  }
  // The answer is written even when the cursor stays, so the part that was scanned is not lost.
  const auto written = co_await write::write_with_retry(runner, infobase, answer, meta, item.cursor);
  if (!written) co_return Result{};
  const auto log_start =
      answer.log_start.and_then([&](const std::string& text) { return qel_exec_core::parse_local_time(text, runner.zone); });
  if (!moved.moved) {
    if (item.stalls + 1 >= limit) defer(runner, infobase, item.cursor, log_start, item.stalls + 1);
    co_return Result{std::optional<BackfillItem>{}, *written};
  }
  // The cursor has reached the start of the log, so there is nothing older to ask for.
  if (log_start && moved.cursor <= *log_start) {
    finish(runner, infobase, "начало журнала", log_start, moved.cursor);
    co_return Result{std::optional<BackfillItem>{}, *written};
  }
  std::uint64_t streak = 0;
  if (!log_start) {
    // Without a known log start, two complete and empty portions in a row are taken as its end.
    // One is not enough, since a quiet stretch may have older events behind it. An incomplete
    // answer or one with buckets sets the streak back to 0.
    streak = answer.search_complete && answer.buckets.empty() ? item.empty_streak + 1 : 0;
    if (streak >= 2) {
      finish(runner, infobase, "журнал кончился (границы данных нет)", std::nullopt, moved.cursor);
      co_return Result{std::optional<BackfillItem>{}, *written};
    }
  }
  co_return Result{std::optional<BackfillItem>(BackfillItem{infobase, moved.cursor, streak, 0}), *written};
}

boost::asio::awaitable<void> run(EventlogRunner& runner, Round& round) {
  std::vector<BackfillItem> items;
  for (const EventlogInfobase& infobase : round.records) {
    if (auto item = read_state(runner, infobase, round.current_hour)) items.push_back(std::move(*item));
  }
  // This return also protects the rotation below from a remainder by zero.
  if (items.empty()) co_return;
  // Starts each round with another infobase, so that a short budget does not always cut off the
  // same ones. With 3 items and rounds_done at 4, the item at index 1 goes first.
  std::ranges::rotate(items, items.begin() + static_cast<std::ptrdiff_t>(runner.rounds_done % items.size()));
  for (std::uint64_t pass = 0; pass < runner.config.backfill_passes && !items.empty(); ++pass) {
    // The budget is not checked in the first pass, so each infobase gets one portion per round
    // even when time is already up.
    if (pass > 0 && budget_is_spent(runner, round)) {
      budget_spent(runner, items.size());
      co_return;
    }
    std::vector<BackfillItem> next;
    for (BackfillItem& item : items) {
      if (pass > 0 && budget_is_spent(runner, round)) {
        // Items not reached are kept, so the next pass can report how many infobases are left.
        next.push_back(std::move(item));
        continue;
      }
      auto [kept, totals] = co_await portion(runner, round, std::move(item));
      round.totals += totals;
      if (kept) {
        next.push_back(std::move(*kept));
        co_await runner.timer->sleep_for(runner.config.call_pause);
      }
    }
    items = std::move(next);
  }
}

}  // namespace qel_exec_history::eventlog_history::runner::backfill
