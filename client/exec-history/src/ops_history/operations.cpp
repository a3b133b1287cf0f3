/*
 * Copies hourly operation figures from the tech log source into the metrics store and records the
 * load that this work causes. operations_phase first catches up from the stored bookmark towards
 * the current hour and then fills older hours backwards from a cursor. Both loops read an hour
 * with load_hour and store it with write_with_retry, which sets the progress marks after the rows,
 * so a later round goes on from the last hour written. The steps share the OpsRunner, whose status
 * and takeover flag decide whether the backfill runs.
 */
#include <algorithm>
#include <limits>

#include "qel_exec_history/ops_history/cpu.hpp"
#include "qel_exec_history/ops_history/index_clear.hpp"
#include "qel_exec_history/ops_history/meta.hpp"
#include "qel_exec_history/ops_history/round.hpp"
#include "qel_exec_history/ops_history/techlog_source.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_observability/log.hpp"

// g++ 12 takes the frames that Asio's recycling allocator gives the
// coroutines here for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qel_exec_history::ops_history {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace ms = qel_metrics_store;

namespace {

constexpr std::string_view kOperationsTarget = "qel::ops_history";

bool has_operations(const std::vector<Answer>& answers) {
  return std::ranges::any_of(answers, [](const Answer& a) {
    return std::ranges::any_of(a.infobases, [](const BaseAnswer& b) { return !b.operations.empty(); });
  });
}

RoundTotals totals_of(const WriteCounts& c) { return {c.hours, c.hour_records, c.raw_calls}; }

bool stop_gate(OpsRunner& runner, std::string_view stage) {
  // The takeover test goes first; when it holds, the cluster test is not made.
  return runner::service_took_over(runner) || runner::cluster_busy_postpone(runner, stage);
}

// bookmark is the start of the next hour to read. Breaking out of the loop leaves the stored
// bookmark after the last hour written, so the rest is left to a later round.
asio::awaitable<RoundTotals> catch_up(OpsRunner& runner, std::int64_t now, std::int64_t hour_now, std::int64_t bookmark,
                                      const std::vector<InfobaseEntry>& bases, const std::vector<std::string>& names) {
  RoundTotals totals;
  // Hours that start before this point lie outside the raw retention, so they are written with
  // replace_raw off.
  const std::int64_t raw_from = saturating_sub(now, whole_seconds(runner.store.config().retention.ops_raw));
  // With hour_now at 36,000 and a wait of two hours this is 28,800. An empty hour at 25,200 is
  // written and passed for good, while one at 28,800 may still get data and is waited for.
  const std::int64_t wait_from = saturating_sub(hour_now, whole_seconds(runner.config.empty_wait));
  std::uint64_t budget = runner.config.catch_up_hours;
  // hour_now is the start of the hour still running, so that hour is not read. The budget limits
  // the hours written in one round.
  while (bookmark < hour_now && budget > 0) {
    if (stop_gate(runner, "catch-up between hours")) break;
    auto answers = co_await load_hour(runner, bookmark, names);
    if (!answers) break;
    // Tested after the read and before the write: if the mark is found, the answers just read are
    // dropped and the stored bookmark does not move.
    if (index_clear::read_mark(runner.store, bookmark)) break;
    if (!has_operations(*answers) && bookmark >= wait_from) {
      log::debug(kOperationsTarget, "ops history: hour is empty, waiting for the index to reach it", {{"hour", bookmark}});
      // Just the local bookmark moves on, so the next round reads this hour again unless a later
      // hour gets written in this one, whose mark then lies past it. No budget is used.
      totals.hours += 1;
      bookmark += 3600;
      continue;
    }
    // The mark names the hour after the one written; storing the same hour would read it again.
    const std::vector<MetaMark> marks{{"ops.history.bookmark", bookmark + 3600}};
    auto written = co_await write_with_retry(runner, bases, bookmark, *answers, bookmark >= raw_from, true, marks);
    if (!written) break;
    totals += totals_of(*written);
    bookmark += 3600;
    budget -= 1;
    co_await runner.timer->sleep_for(runner.config.call_pause);
  }
  co_return totals;
}

asio::awaitable<RoundTotals> backfill(OpsRunner& runner, std::int64_t hour_now, const std::vector<InfobaseEntry>& bases,
                                      const std::vector<std::string>& names) {
  RoundTotals totals;
  auto state = runner::read_backfill_state(runner.store, hour_now);
  if (!state) co_return totals;
  std::int64_t cursor = state->cursor;
  std::uint64_t streak = state->empty_streak;
  // The oldest point the backfill goes to. It moves forward with the current hour.
  const std::int64_t limit = saturating_sub(hour_now, whole_seconds(runner.config.backfill_depth));
  for (std::uint64_t done = 0; done < runner.config.backfill_hours;) {
    done += 1;
    // Tested before the stop gate and the read, so reaching the depth needs no further call to the
    // source.
    if (cursor <= limit) {
      (void)runner::finish_backfill(runner.store, "предельная глубина");
      break;
    }
    if (stop_gate(runner, "backfill between hours")) break;
    // The cursor is the end of the hour to read: 36,000 reads from 32,400 to 36,000 and then
    // becomes 32,400.
    const std::int64_t hour = cursor - 3600;
    auto answers = co_await load_hour(runner, hour, names);
    if (!answers) break;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // An hour with operations sets the streak back to 0. The cap keeps the cast to a signed mark
    // value below in range.
    streak = has_operations(*answers) ? 0 : std::min(streak + 1, kMax);
    // The streak is stored along with the cursor, so empty hours keep adding up across rounds.
    const std::vector<MetaMark> marks{{"ops.history.backfill_cursor", hour},
                                      {"ops.history.empty_streak", static_cast<std::int64_t>(streak)}};
    // Empty hours are written as well, because this write is what moves the cursor past them.
    auto written = co_await write_with_retry(runner, bases, hour, *answers, false, false, marks);
    if (!written) break;
    totals += totals_of(*written);
    cursor = hour;
    // With a limit of 48 the 48th empty hour in a row is still written, and then the backfill
    // ends.
    if (streak >= runner.config.empty_streak_limit) {
      (void)runner::finish_backfill(runner.store, "индекс кончился");
      break;
    }
    co_await runner.timer->sleep_for(runner.config.call_pause);
  }
  co_return totals;
}

double seconds_of(nanoseconds d) { return static_cast<double>(d.count()) / 1e9; }

}  // namespace

// Reads one hour with a call per infobase or with one call for all names, as configured. An empty
// result means that the failure was already passed to round_outcome, so callers just stop.
asio::awaitable<std::optional<std::vector<Answer>>> load_hour(OpsRunner& runner, std::int64_t hour,
                                                              const std::vector<std::string>& names) {
  std::vector<std::vector<std::string>> calls;
  if (runner.config.per_infobase_calls) {
    for (const auto& name : names) calls.push_back({name});
  } else {
    calls.push_back(names);
  }
  std::vector<Answer> answers;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The pause goes between calls, not before the first one.
    if (i > 0) co_await runner.timer->sleep_for(runner.config.call_pause);
    auto answer = co_await runner.source->aggregate(hour, hour + 3600, calls[i]);
    std::expected<Answer, SourceError> parsed = std::unexpected(SourceError{});
    if (answer) {
      parsed = source::parse_answer(*answer);
    } else {
      parsed = std::unexpected(std::move(answer.error()));
    }
    if (!parsed) {
      // One failed call gives up the whole hour, answers already read included, so the hour is not
      // written with infobases missing.
      runner::round_outcome(runner, parsed.error());
      co_return std::nullopt;
    }
    answers.push_back(std::move(*parsed));
  }
  // Set after the last call has parsed, so a partly read hour does not count as a success.
  runner.status = RoundStatus::Ok;
  runner.hour_read = true;
  co_return answers;
}

asio::awaitable<std::optional<WriteCounts>> write_with_retry(OpsRunner& runner, const std::vector<InfobaseEntry>& bases,
                                                             std::int64_t hour, const std::vector<Answer>& answers,
                                                             bool replace_raw, bool check_rules,
                                                             const std::vector<MetaMark>& marks) {
  // Rows and marks share one closure, so a repeated attempt does both again. The rows go first: if
  // they fail, no mark is set and the hour is not skipped.
  auto written = co_await with_busy_retry(runner, "ops history", [&]() -> ms::StoreResult<WriteCounts> {
    auto counts = runner::write_operations(runner, bases, answers, hour, replace_raw, check_rules);
    if (!counts) return counts;
    for (const auto& mark : marks) {
      if (auto done = runner.store.meta_set(mark.key, std::to_string(mark.value)); !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
    return counts;
  });
  if (!written) {
    log::warn(kOperationsTarget, "ops history: write failed", {{"hour", hour}, {"error", to_string(written.error())}});
    co_return std::nullopt;
  }
  co_return *written;
}

asio::awaitable<RoundTotals> operations_phase(OpsRunner& runner, std::int64_t now,
                                              const std::expected<std::vector<InfobaseEntry>, SourceError>& environment) {
  if (!environment) {
    runner::round_outcome(runner, environment.error());
    co_return RoundTotals{};
  }
  // Having no infobases is a status of its own, not an error.
  if (environment->empty()) {
    runner.status = RoundStatus::NoBases;
    co_return RoundTotals{};
  }
  if (stop_gate(runner, "before operations")) co_return RoundTotals{};
  const std::int64_t hour_now = hour_floor(now);
  auto bookmark = runner::read_bookmark(runner.store, hour_now);
  // Without the bookmark there is no known place to go on from, so neither loop runs.
  if (!bookmark) {
    log::warn(kOperationsTarget, "ops history: bookmark not read, round skipped", {{"error", to_string(bookmark.error())}});
    co_return RoundTotals{};
  }
  std::vector<std::string> names;
  for (const auto& base : *environment) names.push_back(base.name);
  RoundTotals totals = co_await catch_up(runner, now, hour_now, *bookmark, *environment, names);
  // Older hours wait until the catch-up has ended with the status unset or Ok, so a source that
  // has just failed is not asked again by the backfill.
  if (!runner.service_took_over && (!runner.status || runner.status == RoundStatus::Ok)) {
    totals += co_await backfill(runner, hour_now, *environment, names);
  }
  co_return totals;
}

asio::awaitable<void> record_own_load(OpsRunner& runner, std::int64_t now, std::chrono::steady_clock::time_point round_start) {
  // A release that gives no CPU time counts as zero, so the rest of the load is still recorded.
  const auto tool_cpu = (co_await runner.source->release()).value_or(nanoseconds{0});
  // The span runs from the start of the previous round to the start of this one. The first round
  // has no previous start and uses the configured interval. The floor of one second keeps the
  // divisions below away from zero.
  nanoseconds span = runner.config.interval;
  if (runner.last_round_start) span = std::max(nanoseconds{0}, nanoseconds(round_start - *runner.last_round_start));
  span = std::max<nanoseconds>(span, std::chrono::seconds(1));
  // Moved on before the write, so a failed write does not stretch the next round's span.
  runner.last_round_start = round_start;
  const double span_s = seconds_of(span);
  // CPU time over elapsed time: 3 seconds of CPU in a span of 300 give 1.0. Work on several cores
  // can push it above 100.
  const double load_pct = seconds_of(runner.write_cpu + tool_cpu) / span_s * 100.0;
  const double index_load_pct = seconds_of(runner.index_cpu) / span_s * 100.0;
  // Stored in seconds, unlike the two percentages next to it.
  const double index_paused_s = seconds_of(runner.index_paused);
  auto written = co_await with_busy_retry(runner, "ops history load", [&]() -> ms::StoreResult<void> {
    // Built inside the closure, so a repeated attempt starts from an empty list and does not add
    // its points twice.
    std::vector<ms::Point> points;
    for (const auto& [key, value] : {std::pair{"collector.ops.cpu", load_pct},
                                     std::pair{"collector.techlog_index.cpu", index_load_pct},
                                     std::pair{"collector.techlog_index.paused", index_paused_s}}) {
      auto id = runner.series_id(key, "os_counters");
      if (!id) return std::unexpected(std::move(id.error()));
      points.push_back({*id, now, value});
    }
    return ms::write_points(runner.store, points, now);
  });
  if (!written) {
    log::warn(kOperationsTarget, "ops history: own load not written", {{"error", to_string(written.error())}});
    co_return;
  }
  log::info(kOperationsTarget, "ops history: own load recorded",
            {{"tool_cpu_ms", whole_ms(tool_cpu)},
             {"write_cpu_ms", whole_ms(runner.write_cpu)},
             {"index_cpu_ms", whole_ms(runner.index_cpu)},
             {"span_s", whole_seconds(span)},
             {"load_pct", load_pct},
             {"index_load_pct", index_load_pct},
             {"index_paused_s", index_paused_s}});
}

}  // namespace qel_exec_history::ops_history

#pragma GCC diagnostic pop
