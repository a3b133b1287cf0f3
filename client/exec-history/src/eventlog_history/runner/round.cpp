/*
 * Drives one round of event log history: it clears what the last round left in the runner, asks
 * the adapter for infobases, then reads recent hours, older hours and finally the health of silent
 * infobases. The Round value carries the clock readings, totals and reached infobases from step to
 * step, while the EventlogRunner holds outcomes, timeouts and the status that the steps share. A
 * listing that yields nothing ends the round early with a stored status. Otherwise the status is
 * worked out at the end from the outcomes the calls left behind.
 */
#include "../common.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::eventlog_history::runner {

namespace log = qel_observability;

namespace {

// Steps 1 and 2: the listing; a round without infobases to read is skipped
// with its status.
boost::asio::awaitable<std::optional<std::vector<EventlogInfobase>>> list_or_skip(EventlogRunner& runner,
                                                                                std::int64_t now) {
  auto listed = co_await runner.adapter->list_bases();
  // An empty listing is a success without work, so it falls through to the NoBases branch and is
  // not returned.
  if (listed && !listed->empty()) co_return std::move(*listed);
  if (listed) {
    log::info(kTarget, "eventlog history: no infobases marked for reports; round skipped");
    runner.status = RoundStatus{RoundStatus::Kind::NoBases, {}};
  } else if (listed.error().kind == TimelineError::Kind::NoInfobasesList) {
    log::info(kTarget,
              "eventlog history: profile has no infobases list; round skipped; use «Собрать список баз» in Diagnostics");
    runner.status = RoundStatus{RoundStatus::Kind::MissingInfobases, {}};
  } else if (listed.error().kind == TimelineError::Kind::NoneUsable) {
    log::info(kTarget, "eventlog history: marked infobases are not readable; round skipped",
              {{"reasons", skip_reasons_text(listed.error().reasons)}});
    runner.status = RoundStatus{RoundStatus::Kind::UnusableBases, listed.error().reasons};
  } else {
    log::warn(kTarget, "eventlog history: infobases not read, round skipped", {{"error", error_text(listed.error())}});
    runner.status = RoundStatus{RoundStatus::Kind::Unavailable, {}};
  }
  // The status is already set here, so write_status stores it as it is; the empty list and zero
  // elapsed time play no part in choosing it.
  catch_up::write_status(runner, now, {}, 0);
  co_return std::nullopt;
}

// Takes the infobases one after another, so a slow one delays those behind it. An unreadable
// bookmark drops the infobase from round.records and thereby from probe_silent. A paused one skips
// only the catch-up call and is still recorded.
boost::asio::awaitable<void> catch_up_phase(EventlogRunner& runner, Round& round,
                                            const std::vector<EventlogInfobase>& infobases) {
  for (const EventlogInfobase& infobase : infobases) {
    // Taken per infobase, so duration_ms in the log below covers this infobase alone and not the
    // whole round.
    const auto started = runner.timer->now();
    auto bookmark = catch_up::first_run_bookmark(runner, infobase, round.current_hour);
    if (!bookmark) {
      log::warn(kTarget, "eventlog history: bookmark not read, infobase skipped",
                {{"infobase", infobase.name}, {"error", qel_metrics_store::to_string(bookmark.error())}});
      continue;
    }
    if (!catch_up::paused(runner, infobase, round.now)) {
      const RoundTotals totals = co_await catch_up::run(runner, infobase, *bookmark, round.current_hour);
      log::info(kTarget, "eventlog history: infobase caught up",
                {{"infobase", infobase.name}, {"bookmark", *bookmark}, {"current_hour", round.current_hour},
                 {"intervals", totals.intervals}, {"points", totals.points}, {"moments", totals.moments},
                 {"duration_ms", since_ms(runner, started)}});
      round.totals += totals;
    }
    // Outside the pause check on purpose: later steps look infobases up in round.records, paused
    // or not.
    round.records.push_back(infobase);
  }
}

// Infobases whose catch-up timed out while nothing else answered: a healthy
// probe counts as a sign of life when no backfill call could give one.
boost::asio::awaitable<void> probe_silent(EventlogRunner& runner, const Round& round) {
  // The labels are copied out first, so no iterator into catch_up_timeouts is held while the loop
  // below is suspended in a probe.
  std::vector<std::string> silent;
  for (const auto& entry : runner.catch_up_timeouts) {
    if (!tool_answered_elsewhere(runner, entry.first)) silent.push_back(entry.first);
  }
  for (const std::string& label : silent) {
    const auto record = std::ranges::find(round.records, label, &EventlogInfobase::label);
    // A timed-out label without a record in this round has no infobase to hand to the adapter, so
    // it is passed over.
    if (record == round.records.end()) continue;
    auto done = backfill::read_done(runner, *record);
    if (!done) {
      log::warn(kTarget, "eventlog history: backfill mark unreadable, adapter probe skipped",
                {{"infobase", record->name}, {"error", qel_metrics_store::to_string(done.error())}});
      continue;
    }
    // Only an infobase whose backfill is finished gets a probe; one still being filled is left to
    // its own backfill calls.
    if (!*done) continue;
    // Sets the backfill flag alone. From then on tool_answered_elsewhere returns true for this
    // label even if no other infobase replied, while answered and catch_up_answered, which decide
    // the status, stay untouched.
    if (auto healthy = co_await runner.adapter->probe(*record)) runner.outcomes[label].backfill_responded = true;
  }
}

// The order matters: thresholds are read before any hour is written, because write_hours compares
// against runner.norms. The probe precedes the accounting so that the flags it sets are already in
// runner.outcomes, and the status comes last, when the outcomes are complete.
boost::asio::awaitable<void> round_steps(EventlogRunner& runner, Round& round,
                                         const std::vector<EventlogInfobase>& infobases) {
  catch_up::read_thresholds(runner);
  catch_up_pause::load_deferrals(runner, infobases);
  log::info(kTarget, "eventlog history round started", {{"bases", infobases.size()}, {"current_hour", round.current_hour}});
  co_await catch_up_phase(runner, round, infobases);
  co_await backfill::run(runner, round);
  // Whole seconds, cut down: 25.9 s gives 25. Time spent in the probe and the accounting is not
  // part of it.
  round.elapsed_s = std::chrono::duration_cast<std::chrono::seconds>(runner.timer->now() - round.started).count();
  co_await probe_silent(runner, round);
  co_await catch_up_pause::account(runner, round);
  ++runner.rounds_done;
  catch_up::write_status(runner, round.now, infobases, round.elapsed_s);
  // The status can still be empty when no call was recorded and nothing is deferred; the log entry
  // then leaves the field out.
  const std::string status = runner.status ? std::string(status_text(*runner.status)) : std::string();
  if (runner.status) {
    log::info(kTarget, "eventlog history round finished",
              {{"bases", infobases.size()}, {"intervals", round.totals.intervals}, {"points", round.totals.points},
               {"moments", round.totals.moments}, {"status", status}, {"duration_ms", since_ms(runner, round.started)}});
  } else {
    log::info(kTarget, "eventlog history round finished",
              {{"bases", infobases.size()}, {"intervals", round.totals.intervals}, {"points", round.totals.points},
               {"moments", round.totals.moments}, {"duration_ms", since_ms(runner, round.started)}});
  }
}

}  // namespace

// Runs a whole round and returns what it wrote; a skipped round returns zero totals, and the
// reason is found in runner.status. The runner is held by reference, so it must outlive the
// coroutine.
boost::asio::awaitable<RoundTotals> round(EventlogRunner& runner, std::int64_t now) {
  Round r{.now = now, .current_hour = floor_hour(now), .started = runner.timer->now(), .records = {}, .totals = {},
          .elapsed_s = 0};
  // These resets keep rounds apart. write_status would store a leftover status again instead of
  // deciding a new one, and a SomeFailed left in the outcomes would stick.
  runner.status.reset();
  runner.outcomes.clear();
  runner.catch_up_timeouts.clear();
  auto infobases = co_await list_or_skip(runner, now);
  if (!infobases) co_return RoundTotals{};
  co_await round_steps(runner, r, *infobases);
  co_return r.totals;
}

}  // namespace qel_exec_history::eventlog_history::runner
