/*
 * Runs one round that refreshes the tech log index and, once that index is current, goes on to the
 * operations phase. A round deals with cluster load, a retry request and the backoff first, then
 * fixes its reading bounds, runs one index job through runner.source and turns the result into the
 * stored index mark. The steps share their state through OpsRunner: they set the status, flags and
 * counters there, and the tail of round reads them to store the status, set the backoff and count
 * failures. The per-round fields must therefore be reset before the work starts.
 */
#include "qel_exec_history/ops_history/round.hpp"

#include <fmt/format.h>

#include "ops_history/opt_field.hpp"
#include "qel_exec_history/ops_history/compact_request.hpp"
#include "qel_exec_history/ops_history/index_clear.hpp"
#include "qel_exec_history/ops_history/index_report.hpp"
#include "qel_exec_history/ops_history/meta.hpp"
#include "qel_metrics_store/busy.hpp"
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

constexpr std::string_view kRoundTarget = "qel::ops_history";
constexpr std::int64_t kDay = 86'400;

// Gives the seconds since local midnight, from 0 to 86399. A remainder in C++ keeps the sign of a
// negative number, so a day is added and the remainder taken again: a local time of -3600 gives
// -3600 + 86400 = 82800, which is 23:00.
std::int64_t local_time_of_day(std::int64_t unix_seconds, const qel_exec_core::ZoneOffsetAt& zone) {
  const std::int64_t local = saturating_add(unix_seconds, zone(unix_seconds).count());
  return ((local % kDay) + kDay) % kDay;
}

// The reading limits of one round, in Unix seconds. read_from is never below deep_from; when it is
// above, the round passes over older hours, and index_and_operations has to look at those before
// it marks the index ok.
struct Bounds {
  std::int64_t hour_now = 0;
  std::int64_t deep_from = 0;
  std::int64_t read_from = 0;
  bool heavy_allowed = false;
};

// Step 10 and 11 of the round: how deep and how heavy this round indexes.
Bounds index_bounds(OpsRunner& runner, std::int64_t now, std::optional<std::int64_t> cleared_at) {
  Bounds b;
  b.hour_now = hour_floor(now);
  b.deep_from = collector::deep_reading_bound(runner.config, b.hour_now);
  // The later of the two bounds wins, so a clear that falls inside the configured depth keeps the
  // round from going back past it.
  if (cleared_at && *cleared_at > b.deep_from) b.deep_from = *cleared_at;
  const auto& window = runner.config.heavy_window;
  const bool open_now = window_holds(window, now, runner.zone);
  // The moment a heavy round would end must be in the window as well as its start. With a window
  // of 22:00-06:00 and a heavy_round of one hour, a round at 04:30 may be heavy and one at 05:30
  // stays light.
  b.heavy_allowed = open_now && window_holds(window, saturating_add(now, whole_seconds(runner.config.heavy_round)), runner.zone);
  if (b.heavy_allowed) {
    b.read_from = b.deep_from;
    return b;
  }
  if (open_now) {
    log::info(kRoundTarget, "ops history: the heavy work window closes before a heavy round would end; this round stays light",
              {{"heavy_round_s", whole_seconds(runner.config.heavy_round)}, {"heavy_window", window_text(window)}});
  }
  // With an hour_now of 10:00 and a fresh_window of two hours a light round reads from 08:00, or
  // from deep_from if that is later. In the second case no hours are held back, so nothing is
  // logged.
  const std::int64_t fresh_from = saturating_sub(b.hour_now, whole_seconds(runner.config.fresh_window));
  b.read_from = std::max(b.deep_from, fresh_from);
  if (fresh_from > b.deep_from) {
    log::info(kRoundTarget, "ops history: outside the heavy work window; the index reads only fresh hours with the small round cap",
              {{"read_from", b.read_from},
               {"deep_from", b.deep_from},
               {"fresh_hours", whole_seconds(runner.config.fresh_window) / 3600},
               {"heavy_window", window_text(window)}});
  }
  return b;
}

// Must agree with window_holds on which windows never open: Never, and Hours with equal ends. The
// answer decides whether skipped hours are reported as waiting or as left out for good.
bool window_is_off(const WorkWindow& window) {
  if (std::holds_alternative<Never>(window)) return true;
  const auto* hours = std::get_if<Hours>(&window);
  return hours != nullptr && hours->start.seconds == hours->end.seconds;
}

// Takes the retry request out of the store and, if that works, drops the backoff so that the
// current round goes ahead.
asio::awaitable<void> consume_retry_request(OpsRunner& runner) {
  runner.retry_request = std::optional<std::string>{};
  const auto request = runner::read_retry_request(runner.store);
  if (!request) co_return;
  // The check stands before the delete, so on a takeover the request is not removed by this
  // runner.
  if (runner::service_took_over(runner)) co_return;
  auto deleted = co_await with_busy_retry(runner, "ops history index retry request",
                                          [&] { return runner.store.meta_delete("techlog.index.retry_requested"); });
  if (deleted) {
    // The delay goes back to its first value, held to the maximum, and a next_retry of 0 lets this
    // same round pass the pause test in round.
    runner.backoff = std::min(runner.config.retry_backoff_start, runner.config.retry_backoff_max);
    runner.next_retry = 0;
    runner.backing_off = false;
    co_return;
  }
  // The delete failed, so the backoff stays as it was and a pause in force still holds. The
  // request is kept on the runner together with whether a busy store was the cause.
  runner.retry_request = request;
  runner.retry_busy = ms::busy::is_busy(deleted.error());
  log::warn(kRoundTarget, "index retry request not consumed", {{"error", to_string(deleted.error())}, {"busy", runner.retry_busy}});
}

// Step 13: the job and what its result means for the marks; the totals when
// the index is current and operations were read.
asio::awaitable<RoundTotals> index_and_operations(OpsRunner& runner, std::int64_t now, const Bounds& b,
                                                  std::optional<std::int64_t> prune_before,
                                                  std::optional<std::int64_t> thin_before,
                                                  const std::expected<std::vector<InfobaseEntry>, SourceError>& env) {
  // A compaction request travels with this round's job. Its Running state is written before the
  // job starts, and the matching outcome is recorded after it.
  const auto compact_at = compact_request::take(runner.store, now);
  if (compact_at) compact_request::write_state(runner.store, CompactStage::Running, std::nullopt, std::nullopt, now, *compact_at);
  log::info(kRoundTarget, "ops history: tech log index boundaries",
            {{"read_from", b.read_from},
             {"deep_from", b.deep_from},
             {"heavy_allowed", b.heavy_allowed},
             {"heavy_window", window_text(runner.config.heavy_window)},
             opt_field("prune_before", prune_before),
             opt_field("thin_before", thin_before)});
  // An absent prune_before or thin_before means that no bound could be given this round; it is
  // handed on as absent, not replaced by a default.
  auto job = co_await runner.source->run_job(
      JobRequest{prune_before, thin_before, b.read_from, b.heavy_allowed, compact_at.has_value()});
  // Stands before the failure branch, which returns early, so that a failed job is recorded too,
  // with no report.
  if (compact_at) {
    runner::compact::record_outcome(runner.store, *compact_at,
                                    job.outcome ? std::optional<IndexReport>(job.outcome->report) : std::nullopt, now);
  }
  runner.index_cpu += job.cpu;
  if (!job.outcome) {
    const auto& error = job.outcome.error();
    using K = SourceError::Kind;
    // A busy index is taken as a passing state: the mark says behind and the next sleep is short,
    // but round_outcome is not called, so no status is set and no failure is counted here.
    if (error.kind == K::Busy) {
      {
        const IndexMark mark{"behind", std::nullopt, std::nullopt, std::nullopt};
        co_await write_index_mark(runner, mark);
      }
      runner.short_sleep = true;
    } else {
      // Unavailable and BadAnswer share one mark text. The error text goes into the mark, and
      // round_outcome then sets the status that leads to the backoff or the failure streak.
      const auto state = error.kind == K::NotEnabled ? "not_enabled" : "unavailable";
      {
        const IndexMark mark{state, error.text, std::nullopt, std::nullopt};
        co_await write_index_mark(runner, mark);
      }
      runner::round_outcome(runner, error);
    }
    co_return RoundTotals{};
  }
  const auto& outcome = *job.outcome;
  runner.index_paused += std::chrono::milliseconds(outcome.read_stats.load_paused_ms);
  // A report that can't be written costs a log line only; the round still goes on to judge whether
  // the job was complete.
  auto reported = co_await with_busy_retry(runner, "ops history index report",
                                           [&] { return index_report::write(runner.store, outcome.report, now); });
  if (!reported) {
    log::warn(kRoundTarget, "ops history: tech log index report not written", {{"error", to_string(reported.error())}});
  }
  // An incomplete job raises behind_rounds when the disk was low or the gate is not holding. A job
  // cut short under a busy cluster is not counted, so load alone does not bring on the warning in
  // index_behind. In each case the mark is behind and operations wait.
  if (!outcome.complete) {
    if (outcome.low_disk) {
      runner.behind_rounds += 1;
      low_disk::check(runner.low_disk_note, now, *outcome.low_disk);
    } else if (!runner.config.gate.hold_reason()) {
      runner.behind_rounds += 1;
      runner::index_behind(runner, outcome.total_events, outcome.read_stats);
    }
    {
      const IndexMark mark{"behind", std::nullopt, std::nullopt, std::nullopt};
      co_await write_index_mark(runner, mark);
    }
    runner.status = RoundStatus::Indexing;
    co_return RoundTotals{};
  }
  // The job was complete, but only from read_from on. If the stored coverage ends at 05:00 and
  // read_from is 08:00, three hours are still unread, and the ok mark below would move
  // covered_until over them.
  if (b.read_from > b.deep_from) {
    const auto coverage = runner::read_covered_until(runner.store, b.deep_from, b.read_from);
    if (coverage.incomplete) {
      // With the window off no heavy round will come to fill the gap, hence a warning; otherwise
      // the hours just wait.
      if (window_is_off(runner.config.heavy_window)) {
        log::warn(kRoundTarget,
                  "ops history: heavy work is off; tech log hours before the fresh ones are left out of the index for "
                  "good, operations and tech log history read them as empty",
                  {{"unread_from", coverage.unread_from}, {"fresh_from", b.read_from}});
      } else {
        log::info(kRoundTarget,
                  "ops history: fresh hours are indexed, older unread log waits for the heavy work window; operations "
                  "wait too",
                  {{"unread_from", coverage.unread_from},
                   {"fresh_from", b.read_from},
                   {"heavy_window", window_text(runner.config.heavy_window)}});
      }
      {
        // covered_until is left absent, so the stored value stays put and the next round can find
        // the same gap.
        const IndexMark mark{"behind", std::nullopt, std::nullopt, std::nullopt};
        co_await write_index_mark(runner, mark);
      }
      runner.status = RoundStatus::Indexing;
      co_return RoundTotals{};
    }
  }
  // Reached only when no gap is left between deep_from and the hours just read, so covered_until
  // may move up to hour_now and operations may use the index.
  runner.behind_rounds = 0;
  low_disk::resumed(runner.low_disk_note);
  {
    const IndexMark mark{"ok", std::nullopt, std::nullopt, b.hour_now};
    co_await write_index_mark(runner, mark);
  }
  co_return co_await operations_phase(runner, now, env);
}

// Steps 5 to 13: the part of the round that ends in its end of round.
asio::awaitable<RoundTotals> round_body(OpsRunner& runner, std::int64_t now) {
  // On a takeover the function ends before the round mark or the index mark is written.
  if (runner::service_took_over(runner)) co_return RoundTotals{};
  runner::write_round_since(runner.store, now);
  const auto env = co_await runner.source->environment();
  // An environment that could not be read counts as having bases, so thin_before still respects
  // the operations bookmark. Only a list that was read and is empty drops that reader.
  const bool has_bases = !env || !env->empty();
  {
    const IndexMark mark{"refreshing", std::nullopt, now, std::nullopt};
    co_await write_index_mark(runner, mark);
  }
  // The refreshing mark above does not touch covered_until, so pruning goes by the coverage of the
  // last ok round.
  const auto prune_before = runner::covered_until_for_prune(runner);
  const auto thin_before = runner::thin_before(runner, now, has_bases);
  auto cleared_at = index_clear::read_cleared_at(runner.store);
  // Without the clear mark the depth of the round can't be settled, so no job is run. No status is
  // set here, which leaves the stored status and the failure streak alone.
  if (!cleared_at) {
    log::warn(kRoundTarget, "ops history: index clear mark not read; refresh skipped this round",
              {{"error", to_string(cleared_at.error())}});
    {
      const IndexMark mark{"unavailable", to_string(cleared_at.error()), std::nullopt, std::nullopt};
      co_await write_index_mark(runner, mark);
    }
    co_return RoundTotals{};
  }
  const auto bounds = index_bounds(runner, now, *cleared_at);
  co_return co_await index_and_operations(runner, now, bounds, prune_before, thin_before, env);
}

}  // namespace

// Seconds below a minute are dropped. A start of 81000 gives 81000 / 3600 = 22 and 81000 / 60 % 60
// = 30, shown as 22:30.
std::string window_text(const WorkWindow& window) {
  if (std::holds_alternative<Always>(window)) return "always";
  if (std::holds_alternative<Never>(window)) return "never";
  const auto& h = std::get<Hours>(window);
  return fmt::format("{:02}:{:02}-{:02}:{:02}", h.start.seconds / 3600, h.start.seconds / 60 % 60, h.end.seconds / 3600,
                     h.end.seconds / 60 % 60);
}

// The start belongs to the window and the end does not, both in local time. A start later than the
// end runs over midnight: for 22:00-06:00, 23:00 passes the first half of the last test, 05:00 the
// second, and 12:00 neither.
bool window_holds(const WorkWindow& window, std::int64_t unix_seconds, const qel_exec_core::ZoneOffsetAt& zone) {
  if (std::holds_alternative<Always>(window)) return true;
  if (std::holds_alternative<Never>(window)) return false;
  const auto& h = std::get<Hours>(window);
  const std::int64_t t = local_time_of_day(unix_seconds, zone);
  const std::int64_t start = h.start.seconds;
  const std::int64_t end = h.end.seconds;
  // Equal ends make an empty window; without this line the last test would accept every time of
  // day.
  if (start == end) return false;
  if (start < end) return start <= t && t < end;
  return t >= start || t < end;
}

// Writes the mark key by key and stops at the first failure; the same values are set each time, so
// the lambda can be run again from the top. Absent fields differ: no error deletes the stored
// error, while no refreshing_since or covered_until leaves the stored value as it is. A final
// failure is logged and not passed to the caller.
asio::awaitable<void> write_index_mark(OpsRunner& runner, const IndexMark& mark) {
  auto written = co_await with_busy_retry(runner, "ops history index mark", [&]() -> ms::StoreResult<void> {
    auto& store = runner.store;
    if (auto done = store.meta_set("techlog.index.status", mark.status); !done) return done;
    if (auto done = mark.error ? store.meta_set("techlog.index.error", *mark.error) : store.meta_delete("techlog.index.error");
        !done) {
      return done;
    }
    if (mark.status == "refreshing" && mark.refreshing_since) {
      if (auto done = store.meta_set("techlog.index.refreshing_since", std::to_string(*mark.refreshing_since)); !done) {
        return done;
      }
    }
    if (mark.covered_until) return store.meta_set("techlog.index.covered_until", std::to_string(*mark.covered_until));
    return {};
  });
  if (!written) log::warn(kRoundTarget, "ops history: tech log index mark not written", {{"error", to_string(written.error())}});
}

// The early returns for a busy cluster and for a retry pause skip the whole tail, so they touch
// neither the stored status nor the failure streak.
asio::awaitable<RoundTotals> round(OpsRunner& runner, std::int64_t now) {
  runner.status.reset();
  auto compact = runner.store.meta_get(compact_request::kRequested);
  // A failed read counts as no request.
  runner.compact_request = compact ? *compact : std::nullopt;
  runner.short_sleep = false;
  runner.hour_read = false;
  runner.failure_message.reset();

  // While the cluster is busy the retry request is only read, not deleted, so a later round can
  // still consume it. A compaction request is taken and its state written as Postponed.
  if (runner::cluster_busy_postpone(runner, "round start")) {
    runner.retry_request = runner::read_retry_request(runner.store);
    runner.retry_busy = true;
    if (const auto at = compact_request::take(runner.store, now)) {
      compact_request::write_state(runner.store, CompactStage::Postponed, "cluster_busy", std::nullopt, now, *at);
    }
    runner.short_sleep = true;
    co_return RoundTotals{};
  }
  // Must run before the pause test, because a consumed request sets next_retry to 0.
  co_await consume_retry_request(runner);
  if (now < runner.next_retry) {
    log::debug(kRoundTarget, "ops history: retry paused", {{"next_retry", runner.next_retry}});
    co_return RoundTotals{};
  }

  const auto start = runner.clock->steady_now();
  // The job's figures are added to these counters, so they have to start at zero for each round
  // that does work.
  runner.write_cpu = runner.index_cpu = runner.index_paused = nanoseconds{0};
  runner.service_took_over = false;
  const RoundTotals totals = co_await round_body(runner, now);

  // After a takeover the source is released, and the status, backoff and streak stay as they were.
  if (runner.service_took_over) {
    (void)co_await runner.source->release();
  } else {
    runner::write_status(runner, now);
    runner::nothing_to_read(runner, now);
    co_await record_own_load(runner, now, start);
    // A failure message outweighs the status. NotEnabled, Busy and an unset status count as
    // neither failure nor success.
    if (runner.failure_message) {
      runner.failure_streak.record_failure(*runner.failure_message);
    } else if (runner.status == RoundStatus::Ok || runner.status == RoundStatus::NoBases ||
               runner.status == RoundStatus::Indexing) {
      runner.failure_streak.record_success();
    }
  }
  // Asked again because the cluster may have become busy during the round.
  if (runner.config.gate.hold_reason()) runner.short_sleep = true;
  // Runs after a takeover as well; it removes the mark only if that holds this round's now.
  runner::clear_round_since(runner.store, now);
  const auto duration_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(runner.clock->steady_now() - start).count();
  std::optional<std::string> status;
  if (runner.status) status = std::string(status_text(*runner.status));
  log::info(kRoundTarget, "ops history round finished",
            {{"hours", totals.hours}, {"hour_records", totals.hour_records}, {"raw_calls", totals.raw_calls},
             opt_field("status", status), {"duration_ms", duration_ms}});
  co_return totals;
}

}  // namespace qel_exec_history::ops_history

namespace qel_exec_history::ops_history::runner {

// The caller raises behind_rounds first, so the first late round shows 1. Rounds 1 and 2 are
// logged as info, the third and later ones in a row as warnings.
void index_behind(OpsRunner& runner, std::uint64_t events, const ReadStats& stats) {
  const std::initializer_list<qel_observability::Field> fields{{"rounds", runner.behind_rounds},
                                                               {"events", events},
                                                               {"stop", stop_text(stats.append_stop)},
                                                               {"read_bytes", stats.read_bytes}};
  if (runner.behind_rounds <= 2) {
    qel_observability::info("qel::ops_history", "ops history: tech log index is still behind; operations wait for the next round", fields);
  } else {
    qel_observability::warn("qel::ops_history", "ops history: tech log index has been behind for several rounds in a row; operations still wait", fields);
  }
}

}  // namespace qel_exec_history::ops_history::runner

#pragma GCC diagnostic pop
