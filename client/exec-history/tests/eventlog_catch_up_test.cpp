/*
 * Checks the forward reading of event log history from a stored bookmark up to the current hour,
 * in portions of at most a day. The bookmark moves only past time that has been read, so a hole or
 * a failed call leaves it in front of what is missing. The scripted adapter records the periods
 * asked, and the tests compare them with the bookmark left in the store. The later tests cover
 * what the runner remembers between calls: deferrals, timeouts and whether the tool answered.
 */
#include <gtest/gtest.h>

#include "eventlog_fixture.hpp"

namespace qel_exec_history::eventlog_history {
namespace {

using namespace testing;
namespace catch_up = runner::catch_up;

constexpr std::int64_t kEventlogCatchUpHour = 3600;

class EventlogCatchUpTest : public EventlogTest {
 protected:
  EventlogInfobase shop = base("Shop");
  // 14:00 on a day long after kDay0, so even a bookmark 40 days back does not fall before it.
  const std::int64_t current = kDay0 + 40 * 86400 + 14 * kEventlogCatchUpHour;

  // The bookmark is both stored and passed in: the run works from the argument, and the tests read
  // the stored record afterwards.
  RoundTotals catch_up_from(std::int64_t bookmark) {
    set_meta("eventlog.history.Shop.bookmark", std::to_string(bookmark));
    return run(catch_up::run(runner(), shop, bookmark, current));
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> periods() const {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const Call& c : adapter_->calls) out.emplace_back(c.from, c.to);
    return out;
  }
};

// A missing record and one that is not a number, such as "12a", are both treated as a first run.
// Catch-up then starts at the current hour and leaves the older history to the backfill.
TEST_F(EventlogCatchUpTest, FirstRunSetsTheBookmarkToTheCurrentHour) {
  for (const char* stored : {"", "12a"}) {
    if (*stored != 0) set_meta("eventlog.history.Shop.bookmark", stored);
    EXPECT_EQ(catch_up::first_run_bookmark(runner(), shop, current).value(), current);
    EXPECT_EQ(meta_i64("eventlog.history.Shop.bookmark"), current);
    set_meta("eventlog.history.Shop.bookmark", "junk");
  }
  // With the bookmark already at the current hour there is no period to ask for, so the adapter is
  // not called.
  EXPECT_EQ(run(catch_up::run(runner(), shop, current, current)), RoundTotals{});
  EXPECT_TRUE(adapter_->calls.empty());
}

// 30 hours split into one full day and the 6 hours that remain; the second portion is cut off at
// the current hour.
TEST_F(EventlogCatchUpTest, PortionsOfADayUpToTheCurrentHour) {
  const std::int64_t bookmark = current - 30 * kEventlogCatchUpHour;
  adapter_->answer = [](const Call& c) { return TimelineResult<Json>(complete({{c.from, 2}})); };
  const RoundTotals totals = catch_up_from(bookmark);
  EXPECT_EQ(periods(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{bookmark, bookmark + 86400},
                                                                           {bookmark + 86400, current}}));
  EXPECT_EQ(totals, (RoundTotals{2, 16, 0}));
  EXPECT_EQ(meta_i64("eventlog.history.Shop.bookmark"), current);
  EXPECT_EQ(waits_.front(), std::chrono::seconds(3));
}

// A round stops after 24 portions, so 16 of the 40 days are left for later rounds, which continue
// from the saved bookmark.
TEST_F(EventlogCatchUpTest, FortyDaysBehindMoveTwentyFourDaysARound) {
  const std::int64_t bookmark = current - 40 * 86400;
  catch_up_from(bookmark);
  EXPECT_EQ(adapter_->calls.size(), 24u);
  EXPECT_EQ(meta_i64("eventlog.history.Shop.bookmark"), bookmark + 24 * 86400);
}

TEST_F(EventlogCatchUpTest, IncompleteAnswers) {
  // The scanned start is rounded down to the hour. 11:20 becomes 11:00, so the hole 08:00 to 11:00
  // is asked again and reading then goes on from 11:00. 08:40 becomes 08:00, which leaves nothing
  // to narrow, so the bookmark stays. A scan from 07:59 reaches past the start and counts as
  // complete.
  const std::int64_t b = current - 6 * kEventlogCatchUpHour;  // 08:00 of the day, asked up to 14:00
  struct Case {
    Json scanned;  // null: no scanned part
    std::int64_t bookmark_after;
    std::vector<std::pair<std::int64_t, std::int64_t>> periods;
    const char* message;
  };
  const std::vector<Case> cases = {
      {Json{{"from", local(b - 60)}}, current, {{b, current}}, nullptr},
      {Json{{"from", local(b + 3 * kEventlogCatchUpHour + 1200)}}, current, {{b, current}, {b, b + 3 * kEventlogCatchUpHour}, {b + 3 * kEventlogCatchUpHour, current}},
       "eventlog history: incomplete answer, retrying for the hole itself"},
      {Json{{"from", local(b + 2400)}}, b, {{b, current}},
       "eventlog history: incomplete answer and nothing left to narrow; bookmark stays so the hole stays visible"},
      {Json(), b, {{b, current}},
       "eventlog history: incomplete answer and nothing left to narrow; bookmark stays so the hole stays visible"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scanned.dump());
    adapter_->calls.clear();
    log_->clear();
    // The flag lives inside the lambda, so the first call of each case is incomplete and any retry
    // gets a full answer.
    adapter_->answer = [&, first = true](const Call& call) mutable {
      Json answer = complete({{call.to - kEventlogCatchUpHour, 1}});
      if (std::exchange(first, false)) {
        answer["search_complete"] = false;
        if (!c.scanned.is_null()) answer["scanned"] = c.scanned;
      }
      return TimelineResult<Json>(answer);
    };
    catch_up_from(b);
    EXPECT_EQ(meta_i64("eventlog.history.Shop.bookmark"), c.bookmark_after);
    EXPECT_EQ(periods(), c.periods);
    if (c.message != nullptr) {
      EXPECT_EQ(messages(log_, c.message).size(), 1u);
    }
    // The incomplete answer's buckets are stored either way.
    EXPECT_EQ(hourly("eventlog.Shop.errors").count(current - kEventlogCatchUpHour), 1u);
  }
  // The log now holds just the last case, which had no scanned part, so the field must be absent
  // and not empty.
  const auto narrowed = messages(log_, "eventlog history: incomplete answer and nothing left to narrow; bookmark stays so the hole stays visible");
  EXPECT_EQ(narrowed.at(0).field("scanned_from"), nullptr);
}

// The first day is answered and the second fails, so the bookmark stops between them and no third
// call is made. A timeout is also noted for the infobase; an unavailable tool is not.
TEST_F(EventlogCatchUpTest, FailedCallsStopAndOnlyTimeoutsAreNoted) {
  struct Case {
    TimelineError::Kind kind;
    bool noted;
  };
  for (const Case& c : std::vector<Case>{{TimelineError::Kind::TimedOut, true},
                                         {TimelineError::Kind::Unavailable, false}}) {
    runner().catch_up_timeouts.clear();
    runner().outcomes.clear();
    adapter_->calls.clear();
    adapter_->answer = [&](const Call& call) -> TimelineResult<Json> {
      if (call.from == current - 2 * 86400) return complete({});
      return std::unexpected(TimelineError{c.kind, {}, "x"});
    };
    catch_up_from(current - 2 * 86400);
    EXPECT_EQ(adapter_->calls.size(), 2u);
    EXPECT_EQ(meta_i64("eventlog.history.Shop.bookmark"), current - 86400);
    EXPECT_EQ(runner().catch_up_timeouts.contains("Shop"), c.noted);
    EXPECT_EQ(runner().outcomes.at("Shop").catch_up_answered, CatchUpAnswered::SomeFailed);
  }
}

// A deferral holds while its retry time is still ahead, but by no more than a day and an hour.
// Anything later is ignored, so a wrong clock cannot block the catch-up for long.
TEST_F(EventlogCatchUpTest, DeferralWindow) {
  const std::int64_t now = current + 100;
  const std::int64_t farthest = now + 86400 + 3600;
  for (const auto& [retry_at, deferred] : std::vector<std::pair<std::int64_t, bool>>{
           {now, false}, {now + 1, true}, {farthest, true}, {farthest + 1, false}}) {
    runner().deferrals["Shop"] = retry_at;
    EXPECT_EQ(catch_up::paused(runner(), shop, now), deferred) << retry_at - now;
  }
}

TEST_F(EventlogCatchUpTest, OutcomeBookkeeping) {
  const auto outcome = [](CallOutcome::Kind kind) { return CallOutcome{kind, {}}; };
  record_outcome(runner(), shop, false, outcome(CallOutcome::Kind::Answer));
  EXPECT_EQ(runner().outcomes["Shop"].catch_up_answered, CatchUpAnswered::AllAnswered);
  // One failure is enough: the answer that follows does not bring the state back to AllAnswered.
  record_outcome(runner(), shop, false, outcome(CallOutcome::Kind::TimedOut));
  record_outcome(runner(), shop, false, outcome(CallOutcome::Kind::Answer));
  EXPECT_EQ(runner().outcomes["Shop"].catch_up_answered, CatchUpAnswered::SomeFailed);
  EXPECT_FALSE(tool_answered_elsewhere(runner(), "Shop"));
  EventlogInfobase other = base("Other");
  // An unreadable answer still proves that the tool responded, so it counts as responded but not
  // as answered. That is enough to show Shop that the tool works elsewhere, while Shop's own
  // outcomes do not count for this.
  record_outcome(runner(), other, true, outcome(CallOutcome::Kind::BadAnswer));
  // Refers into the map, so it must not be used after the clear() below.
  const Outcomes& o = runner().outcomes["Other"];
  EXPECT_TRUE(o.responded && o.backfill_responded && !o.answered);
  EXPECT_TRUE(tool_answered_elsewhere(runner(), "Shop"));
  runner().outcomes.clear();
  EXPECT_FALSE(tool_answered_elsewhere(runner(), "Shop"));
}

}  // namespace
}  // namespace qel_exec_history::eventlog_history
