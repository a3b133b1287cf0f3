/*
 * Reads the fresh hours of an infobase forwards, from its bookmark up to the current hour.
 * first_run_bookmark supplies the starting point and run moves it on in portions, storing the
 * bookmark with the data of each answer. The bookmark never passes a hole: if an answer left out
 * the beginning of its range, run asks again for just that part. A timeout is noted in
 * runner.catch_up_timeouts, from which catch_up_pause::account decides on a deferral.
 */
#include "../common.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::eventlog_history::runner::catch_up {

namespace log = qel_observability;

StoreResult<std::int64_t> first_run_bookmark(EventlogRunner& runner, const EventlogInfobase& infobase,
                                             std::int64_t current_hour) {
  const std::string key = history_key(infobase.label, "bookmark");
  auto stored = read_meta_i64(runner.store, key);
  // A failed read must not pass for a first run, since setting the bookmark to the current hour
  // would skip the hours not yet read.
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored) return **stored;
  write::write_meta(runner, key, current_hour);
  log::info(kTarget, "eventlog history: first run, bookmark set to the current hour",
            {{"infobase", infobase.name}, {"bookmark", current_hour}});
  return current_hour;
}

bool paused(EventlogRunner& runner, const EventlogInfobase& infobase, std::int64_t now) {
  const Deferral deferral = catch_up_deferred_until(runner, infobase.label, now);
  if (deferral.deferred) {
    log::info(kTarget, "eventlog history: catch-up paused, fresh hours skipped",
              {{"infobase", infobase.name}, {"retry_at", deferral.retry_at}});
  }
  return deferral.deferred;
}

namespace {

// The cursor an answer for [cursor, requested_to) moves to.
std::int64_t covered_to(const Timeline& answer, std::optional<std::int64_t> scanned_from, std::int64_t cursor,
                        std::int64_t requested_to) {
  if (answer.search_complete) return requested_to;
  // An incomplete scan that began at or before the cursor left no hole, so the bookmark may move;
  // otherwise, or with no known scan start, it stays.
  return scanned_from && *scanned_from <= cursor ? requested_to : cursor;
}

}  // namespace

boost::asio::awaitable<RoundTotals> run(EventlogRunner& runner, const EventlogInfobase& infobase, std::int64_t bookmark,
                                        std::int64_t current_hour) {
  RoundTotals totals;
  std::int64_t cursor = bookmark;
  std::int64_t upper = current_hour;
  const std::int64_t portion = seconds_of(runner.config.catch_up_span);
  // Repeated calls for a hole use up catch_up_portions just as new portions do.
  for (std::uint64_t calls = 0; calls < runner.config.catch_up_portions;) {
    ++calls;
    if (cursor >= upper) break;
    const std::int64_t requested_to = std::min(upper, add_sat(cursor, portion));
    const CallOutcome outcome = co_await call_timeline(*runner.adapter, infobase, cursor, requested_to);
    record_outcome(runner, infobase, false, outcome);
    if (outcome.kind != CallOutcome::Kind::Answer) {
      // The cursor is noted so that account can check that the stored bookmark is still the one
      // that timed out.
      if (outcome.kind == CallOutcome::Kind::TimedOut) runner.catch_up_timeouts[infobase.label] = cursor;
      break;
    }
    const Timeline& answer = outcome.timeline;
    const auto scanned_from = answer.scanned.from.and_then(
        [&](const std::string& text) { return qel_exec_core::parse_local_time(text, runner.zone); });
    const std::int64_t next = covered_to(answer, scanned_from, cursor, requested_to);
    MetaPairs meta;
    // Without progress the answer is still written, but the bookmark is left out.
    if (next > cursor) meta.emplace_back(history_key(infobase.label, "bookmark"), next);
    const auto written = co_await write::write_with_retry(runner, infobase, answer, meta, requested_to);
    if (!written) break;
    totals += *written;
    if (next > cursor) {
      // Progress ends the run of timeouts, so the stall count and a deferral are removed.
      co_await catch_up_pause::clear(runner, infobase);
      cursor = next;
      // Once a hole is filled, the range opens up to the current hour again.
      upper = current_hour;
      co_await runner.timer->sleep_for(runner.config.call_pause);
      continue;
    }
    const std::optional<std::int64_t> narrowed_to = scanned_from.transform(floor_hour);
    // Retries only when the hole is not empty and is shorter than the last request, so each retry
    // asks for less. With the cursor at 36000, requested_to at 64800 and a scan from 51000, the
    // next call covers 36000 to 50400.
    if (narrowed_to && cursor < *narrowed_to && *narrowed_to < requested_to) {
      log::info(kTarget, "eventlog history: incomplete answer, retrying for the hole itself",
                {{"infobase", infobase.name}, {"bookmark", cursor}, {"requested_to", requested_to},
                 {"narrowed_to", *narrowed_to}});
      upper = *narrowed_to;
      co_await runner.timer->sleep_for(runner.config.call_pause);
      continue;
    }
    constexpr std::string_view kStuck =
        "eventlog history: incomplete answer and nothing left to narrow; bookmark stays so the hole stays visible";
    if (scanned_from) {
      log::warn(kTarget, kStuck, {{"infobase", infobase.name}, {"bookmark", cursor}, {"requested_to", requested_to},
                                  {"scanned_from", *scanned_from}});
    } else {
      log::warn(kTarget, kStuck, {{"infobase", infobase.name}, {"bookmark", cursor}, {"requested_to", requested_to}});
    }
    break;
  }
  co_return totals;
}

}  // namespace qel_exec_history::eventlog_history::runner::catch_up
