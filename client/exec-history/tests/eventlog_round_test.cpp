/*
 * Runs whole rounds of the event-log history against scripted answers and checks what they leave
 * in the store's meta keys, series and log. Each test first puts the bookmarks and backfill marks
 * where it needs them, then starts a round at a chosen time. That decides which hours the round
 * has to ask for. The tests cover skipped, first and quiet rounds, and the count of timeouts that
 * ends in a pause of the catch-up.
 */
#include <gtest/gtest.h>

#include "eventlog_fixture.hpp"

namespace qel_exec_history::eventlog_history {
namespace {

using namespace testing;

constexpr std::int64_t kEventlogRoundHour = 3600;

class EventlogRoundTest : public EventlogTest {
 protected:
  // The base SetUp opens the runner; the two infobases are set afterwards and are read only when a
  // round asks for the list.
  void SetUp() override {
    EventlogTest::SetUp();
    adapter_->bases = std::vector<EventlogInfobase>{base("A"), base("B")};
  }
  RoundTotals round_at(std::int64_t now) { return run(runner::round(runner(), now)); }
  // Both infobases caught up to `now`'s hour and their backfill over.
  void settled(std::int64_t now) {
    for (const char* label : {"A", "B"}) {
      // Integer division cuts the time down to its hour: 10:29:59 gives a bookmark of 10:00:00. A
      // round at the same time then has no full hour to fetch.
      set_meta(history_key(label, "bookmark"), std::to_string(now / kEventlogRoundHour * kEventlogRoundHour));
      set_meta(history_key(label, "backfill_done"), "1");
    }
  }

  // This is 10:29:59 UTC, inside an hour that isn't over, so the tests also show that times are
  // cut down to 10:00.
  const std::int64_t now = kDay0 + 10 * kEventlogRoundHour + 1799;
};

TEST_F(EventlogRoundTest, SkippedRoundsWriteTheirStatus) {
  struct Case {
    TimelineResult<std::vector<EventlogInfobase>> bases;
    const char* status;
    // Empty means that the key must be absent, not that it holds an empty text.
    std::optional<std::string> reasons;
    const char* message;
  };
  // The two flags of NoneUsable become the reasons in a fixed order: {true, true} gives
  // "no_directory,no_name" and {false, true} gives "no_name". The cases after them expect no
  // reasons, so a round must also remove what an earlier one wrote.
  const std::vector<Case> cases = {
      {std::unexpected(TimelineError{TimelineError::Kind::NoInfobasesList, {}, {}}), "missing_infobases", std::nullopt,
       "eventlog history: profile has no infobases list; round skipped; use «Собрать список баз» in Diagnostics"},
      {std::unexpected(TimelineError{TimelineError::Kind::NoneUsable, {true, true}, {}}), "unusable_bases",
       "no_directory,no_name", "eventlog history: marked infobases are not readable; round skipped"},
      {std::unexpected(TimelineError{TimelineError::Kind::NoneUsable, {false, true}, {}}), "unusable_bases", "no_name",
       "eventlog history: marked infobases are not readable; round skipped"},
      {std::unexpected(TimelineError::unavailable("профиль")), "unavailable", std::nullopt,
       "eventlog history: infobases not read, round skipped"},
      {std::vector<EventlogInfobase>{}, "no_bases", std::nullopt,
       "eventlog history: no infobases marked for reports; round skipped"},
  };
  // Left over from an earlier round. The first case must delete it, and the later ones check that
  // it stays away.
  set_meta("eventlog.history.catch_up_deferred", "[]");
  for (const Case& c : cases) {
    log_->clear();
    adapter_->bases = c.bases;
    EXPECT_EQ(round_at(now), RoundTotals{});
    EXPECT_EQ(meta("eventlog.history.status"), c.status);
    EXPECT_EQ(meta("eventlog.history.unusable_reasons"), c.reasons);
    EXPECT_EQ(meta("eventlog.history.catch_up_deferred"), std::nullopt);
    EXPECT_EQ(meta_i64("eventlog.history.checked_at"), now);
    EXPECT_EQ(messages(log_, c.message).size(), 1u);
    EXPECT_TRUE(messages(log_, "eventlog history round started").empty());
  }
  // A skipped round records when it checked, but it is neither a success nor a finished round.
  EXPECT_EQ(meta("eventlog.history.last_success_at"), std::nullopt);
  EXPECT_EQ(runner().rounds_done, 0u);
}

TEST_F(EventlogRoundTest, FirstRoundSetsBookmarksAndBackfillsADay) {
  // The counter lives in the lambda, so the first two calls over both infobases are complete and
  // later ones are not. That stops the backfill from going further into the past.
  adapter_->answer = [n = 0](const Call& c) mutable {
    return TimelineResult<Json>(++n <= 2 ? complete({{c.to - kEventlogRoundHour, 7}}) : Json{{"search_complete", false}});
  };
  const RoundTotals totals = round_at(now);
  const std::int64_t hour = now / kEventlogRoundHour * kEventlogRoundHour;
  EXPECT_EQ(meta_i64(history_key("A", "bookmark")), hour);
  // The cursor stands one day before the bookmark: with the hour at 10:00 on 1 March it is 10:00
  // on 29 February.
  EXPECT_EQ(meta_i64(history_key("A", "backfill_cursor")), hour - 86400);
  EXPECT_EQ(totals.intervals, 2u);
  // The scripted bucket lies one hour before the end of the call, so this point shows that B's
  // answered call ended at the current hour.
  EXPECT_EQ(hourly("eventlog.B.errors"), (std::map<std::int64_t, double>{{hour - kEventlogRoundHour, 7}}));
  EXPECT_EQ(meta("eventlog.history.status"), "ok");
  EXPECT_EQ(meta_i64("eventlog.history.last_success_at"), now);
  EXPECT_EQ(runner().rounds_done, 1u);
  const auto finished = messages(log_, "eventlog history round finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].field_text("status"), "ok");
}

// With the bookmarks at the current hour and the backfill over there is nothing to ask, so the
// round writes neither a status nor a check time. An earlier failure stays visible.
TEST_F(EventlogRoundTest, QuietRoundLeavesTheStatusAlone) {
  settled(now);
  set_meta("eventlog.history.status", "unavailable");
  round_at(now);
  EXPECT_TRUE(adapter_->calls.empty());
  EXPECT_EQ(meta("eventlog.history.status"), "unavailable");
  EXPECT_EQ(meta("eventlog.history.checked_at"), std::nullopt);
}

// A's catch-up always times out while B answers: counts 1, 2, 3 and then a
// deferral of two hours that the round's status already shows.
TEST_F(EventlogRoundTest, TimeoutsWhileOthersAnswerDeferTheCatchUp) {
  adapter_->answer = [](const Call& c) -> TimelineResult<Json> {
    if (c.label == "A") return std::unexpected(TimelineError::timed_out("x"));
    return complete({});
  };
  std::int64_t t = now;
  for (int round = 1; round <= 3; ++round, t += kEventlogRoundHour) {
    // Puts the bookmark one hour behind, so each round has exactly one fresh hour to ask for.
    settled(t - kEventlogRoundHour);
    round_at(t);
    EXPECT_EQ(meta_i64(history_key("A", "catch_up_stalls")), round);
  }
  // The round's present is its start plus the 3 s pause after B's portion.
  const std::int64_t retry_at = t - kEventlogRoundHour + 3 + 7200;
  // The third round starts at 12:29:59, so the retry time is 14:30:02. The next round, at
  // 13:29:59, still falls inside the pause.
  EXPECT_EQ(meta_i64(history_key("A", "catch_up_retry_at")), retry_at);
  EXPECT_EQ(meta("eventlog.history.status"), "catch_up_deferred");
  EXPECT_EQ(meta("eventlog.history.catch_up_deferred"), R"([{"name":"A","retry_at":)" + std::to_string(retry_at) + "}]");
  // The next round skips A's fresh hours.
  adapter_->calls.clear();
  // A has a fresh hour again, so the lack of calls comes from the pause and not from a lack of
  // work.
  settled(t - kEventlogRoundHour);
  round_at(t);
  EXPECT_TRUE(std::ranges::none_of(adapter_->calls, [](const Call& c) { return c.label == "A"; }));
  EXPECT_EQ(messages(log_, "eventlog history: catch-up paused, fresh hours skipped").size(), 1u);
  // Deleting the retry time resumes at once; progress clears the count.
  adapter_->answer = [](const Call&) { return TimelineResult<Json>(complete({})); };
  settled(t);
  runner().store.meta_delete(history_key("A", "catch_up_retry_at")).value();
  // settled() has just moved both bookmarks to the current hour. Moving A's back by one gives it
  // an hour to fetch, and that progress is what resets the count.
  set_meta(history_key("A", "bookmark"), std::to_string(t / kEventlogRoundHour * kEventlogRoundHour - kEventlogRoundHour));
  round_at(t);
  EXPECT_EQ(meta_i64(history_key("A", "catch_up_stalls")), 0);
  EXPECT_EQ(meta("eventlog.history.status"), "ok");
}

TEST_F(EventlogRoundTest, SilentServerCountsOnlyAfterAHealthyProbe) {
  // With a single infobase no other answer can show that the server works, so the probe has to
  // decide whether the timeout is counted.
  adapter_->bases = std::vector<EventlogInfobase>{base("A")};
  adapter_->answer = [](const Call&) -> TimelineResult<Json> { return std::unexpected(TimelineError::timed_out("x")); };
  struct Case {
    bool healthy;
    std::optional<std::int64_t> stalls;
  };
  // The failed probe comes first, while the count doesn't exist yet; an absent value then proves
  // that the round wrote none.
  for (const Case& c : std::vector<Case>{{false, std::nullopt}, {true, 1}}) {
    adapter_->health = c.healthy ? TimelineResult<void>{} : std::unexpected(TimelineError::unavailable("x"));
    adapter_->probes.clear();
    settled(now - kEventlogRoundHour);
    round_at(now);
    EXPECT_EQ(adapter_->probes, std::vector<std::string>{"A"});
    EXPECT_EQ(meta_i64(history_key("A", "catch_up_stalls")), c.stalls);
    EXPECT_EQ(meta("eventlog.history.status"), "unavailable");
  }
  // The log isn't cleared between the cases, so one event in total means that the healthy case
  // didn't write it.
  EXPECT_EQ(messages(log_,
                     "eventlog history: catch-up timed out and the tool gave no answer this round; not counted as a "
                     "catch-up failure")
                .size(),
            1u);
}

// The lengths fit one hour plus 1, 2, 4, 8 and 16 hours, then plus 24 from the eighth failure on.
// The count starts at 3, where the result of two hours matches the pause after the third timeout
// in a round.
TEST(EventlogPause, DeferralLengths) {
  std::vector<std::int64_t> hours;
  for (std::int64_t n = 3; n <= 9; ++n) hours.push_back(catch_up_pause::deferral_seconds(n, 3600) / 3600);
  EXPECT_EQ(hours, (std::vector<std::int64_t>{2, 3, 5, 9, 17, 25, 25}));
}

}  // namespace
}  // namespace qel_exec_history::eventlog_history
