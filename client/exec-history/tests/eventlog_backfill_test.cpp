/*
 * Runs the backward reading of event log history against a scripted adapter and checks the periods
 * asked, the meta records left behind and the log messages. Reading starts at the current hour and
 * goes back in portions of a day. The store holds a cursor, a count of stalled rounds and a done
 * mark for an infobase, and these carry over from one run to the next. A test sets the adapter's
 * answer, calls backfill() and then reads the records, clearing them between cases where a
 * leftover would change the result.
 */
#include <gtest/gtest.h>

#include "eventlog_fixture.hpp"

namespace qel_exec_history::eventlog_history {
namespace {

using namespace testing;
namespace backfill = runner::backfill;

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;

class EventlogBackfillTest : public EventlogTest {
 protected:
  EventlogInfobase shop = base("Shop");
  // A whole hour more than 366 days after kDay0, so the depth limit used below still falls later
  // than kDay0.
  const std::int64_t current = kDay0 + 400 * kDay + 10 * kHour;

  Round round_of(std::vector<EventlogInfobase> records) {
    return Round{.now = current + 5, .current_hour = current, .started = timer_->now(), .records = std::move(records),
                 .totals = {}, .elapsed_s = 0};
  }
  // An empty list stands for the Shop infobase alone. The round is a named local because the
  // coroutine works on it by reference until run() returns.
  void backfill(std::vector<EventlogInfobase> records = {}) {
    if (records.empty()) records = {shop};
    Round r = round_of(std::move(records));
    run(backfill::run(runner(), r));
  }
  std::string key(const char* field) { return history_key("Shop", field); }
};

// The first answer is complete, so the cursor moves back a full day and a second portion is asked.
// That one is incomplete and reports no scanned time, so the cursor stays where it was and one
// stall is counted.
TEST_F(EventlogBackfillTest, FirstPortionEndsAtTheCurrentHourAndMovesADay) {
  int calls = 0;
  adapter_->answer = [&](const Call& c) {
    ++calls;
    return TimelineResult<Json>(calls == 1 ? complete({{c.from, 1}}) : Json{{"search_complete", false}});
  };
  backfill();
  ASSERT_EQ(adapter_->calls.size(), 2u);
  EXPECT_EQ(adapter_->calls[0].from, current - kDay);
  EXPECT_EQ(adapter_->calls[0].to, current);
  EXPECT_EQ(meta_i64(key("backfill_cursor")), current - kDay);
  EXPECT_EQ(meta_i64(key("backfill_stalls")), 1);
}

// An incomplete answer is credited as far back as it scanned, rounded down to the hour: 6 h 20 min
// after the start puts the cursor at 6 h. A scan reaching past the start covers the whole portion,
// so it moves the cursor to the start without the info message. With no scanned time nothing
// moves.
TEST_F(EventlogBackfillTest, IncompleteAnswersMoveOnlyOverScannedTime) {
  const std::int64_t start = current - kDay;
  struct Case {
    std::optional<std::int64_t> scanned_from;
    bool moved;
    std::int64_t cursor;
    bool info;
  };
  for (const Case& c : std::vector<Case>{{start + 6 * kHour + 1200, true, start + 6 * kHour, true},
                                         {start + 23 * kHour + 2400, true, start + 23 * kHour, true},
                                         {start - 60, true, start, false},
                                         {std::nullopt, false, current, false}}) {
    log_->clear();
    Timeline answer;
    if (c.scanned_from) answer.scanned.from = local(*c.scanned_from);
    const auto moved = backfill::incomplete_answer(shop, start, current, answer, 4, 24, utc());
    EXPECT_EQ(moved.moved, c.moved);
    if (c.moved) {
      EXPECT_EQ(moved.cursor, c.cursor);
    }
    EXPECT_EQ(log_->contains(qel_observability::Level::Info, "qel::eventlog_history",
                             "eventlog history: incomplete answer, backfill cursor moved only over scanned time"),
              c.info);
  }
  // The log is cleared before each case, so this message belongs to the last one; its attempt
  // number is the 4 passed in.
  const auto stays = messages(log_, "eventlog history: incomplete answer covered nothing new; backfill cursor stays");
  EXPECT_EQ(stays.at(0).field_text("attempt"), "4");
}

TEST_F(EventlogBackfillTest, StallsUpToTheLimitDefer) {
  struct Case {
    bool timed_out;
    std::optional<std::string> log_start;
  };
  for (const Case& c : std::vector<Case>{{false, local(kDay0)}, {true, std::nullopt}}) {
    // One below the limit, so a single fruitless round brings the count to 24 and defers the
    // backfill. Deferring sets the done mark and puts the count back to 0, which gives a later
    // manual resume its full number of tries.
    set_meta(key("backfill_stalls"), "23");
    // The previous case left the done mark set, and with it this case would not read anything.
    runner().store.meta_delete(key("backfill_done")).value();
    runner().outcomes.clear();
    // A timeout counts as a stall here because another call for the infobase has been answered.
    // Without this record the run would behave as in UncountedTimeoutWritesNothing.
    if (c.timed_out) record_outcome(runner(), shop, false, CallOutcome{CallOutcome::Kind::Answer, {}});
    adapter_->answer = [&](const Call&) -> TimelineResult<Json> {
      if (c.timed_out) return std::unexpected(TimelineError::timed_out("x"));
      return Json{{"search_complete", false}, {"log_start", *c.log_start}};
    };
    log_->clear();
    backfill();
    EXPECT_EQ(meta(key("backfill_done")), "1");
    EXPECT_EQ(meta(key("backfill_stalls")), "0");
    const auto deferred = messages(
        log_,
        "eventlog history: portions covered nothing new (incomplete answers or call timeouts) for too many rounds in "
        "a row; backfill deferred, the older history stays unread; to resume manually delete the resume_key meta "
        "record, the next round retries from backfill_cursor with a fresh stall count");
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_EQ(deferred[0].field_text("rounds"), "24");
    EXPECT_EQ(deferred[0].field_text("resume_key"), key("backfill_done"));
    // The start of the journal arrives as local time text and is logged as seconds; a timeout
    // brings no answer to take it from.
    EXPECT_EQ(deferred[0].field_text("log_start"), c.log_start ? std::to_string(kDay0) : "none");
  }
}

// With no answered call on record, a timeout may be the tool's trouble and not this period's, so
// neither the stall count nor the cursor is touched and the next round asks for the same period.
TEST_F(EventlogBackfillTest, UncountedTimeoutWritesNothing) {
  adapter_->answer = [](const Call&) -> TimelineResult<Json> { return std::unexpected(TimelineError::timed_out("x")); };
  backfill();
  EXPECT_EQ(meta(key("backfill_stalls")), std::nullopt);
  EXPECT_EQ(meta(key("backfill_cursor")), std::nullopt);
}

// A journal start equal to the portion's start ends the reading at once, while a start one second
// earlier needs another portion. Without a known start it takes two empty answers in a row. In the
// last case the second answer has data and restarts that count, so calls 3 and 4 are the two empty
// ones.
TEST_F(EventlogBackfillTest, EndsOfTheJournal) {
  struct Case {
    std::function<Json(const Call&, int)> answer;
    std::size_t calls;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {[](const Call& c, int) { return Json{{"search_complete", true}, {"log_start", local(c.from)}}; }, 1,
       "начало журнала"},
      {[](const Call& c, int n) {
         return Json{{"search_complete", true}, {"log_start", local(n == 1 ? c.from - 1 : c.from)}};
       },
       2, "начало журнала"},
      {[](const Call&, int) { return Json{{"search_complete", true}}; }, 2, "журнал кончился (границы данных нет)"},
      {[](const Call& c, int n) { return n == 2 ? complete({{c.from, 1}}) : Json{{"search_complete", true}}; }, 4,
       "журнал кончился (границы данных нет)"},
  };
  for (const Case& c : cases) {
    // Each case has to begin like a first run, with no mark, cursor or count from the one before.
    for (const char* field : {"backfill_done", "backfill_cursor", "backfill_stalls"}) {
      runner().store.meta_delete(key(field)).value();
    }
    adapter_->calls.clear();
    log_->clear();
    int n = 0;
    adapter_->answer = [&](const Call& call) { return TimelineResult<Json>(c.answer(call, ++n)); };
    backfill();
    EXPECT_EQ(adapter_->calls.size(), c.calls) << c.reason;
    const auto finished = messages(log_, "eventlog history: backfill finished");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].field_text("reason"), c.reason);
    EXPECT_EQ(meta(key("backfill_done")), "1");
  }
}

TEST_F(EventlogBackfillTest, DepthLimitAndDoneMark) {
  // A cursor exactly on the limit needs no call. One an hour later still has that hour to read,
  // and after a single call the limit ends the backfill.
  const std::int64_t limit = current - 31'622'400;
  struct Case {
    std::int64_t cursor;
    std::size_t calls;
  };
  adapter_->answer = [](const Call&) { return TimelineResult<Json>(Json{{"search_complete", true}, {"buckets", {{{"start", local(kDay0)}}}}}); };
  for (const Case& c : std::vector<Case>{{limit, 0}, {limit + kHour, 1}}) {
    runner().store.meta_delete(key("backfill_done")).value();
    set_meta(key("backfill_cursor"), std::to_string(c.cursor));
    adapter_->calls.clear();
    backfill();
    EXPECT_EQ(adapter_->calls.size(), c.calls);
    EXPECT_EQ(meta(key("backfill_done")), "1");
  }
  // Just the exact text "1" means done; a leading zero or a trailing space does not.
  for (const auto& [text, done] : std::vector<std::pair<const char*, bool>>{{"1", true}, {"01", false}, {"1 ", false}}) {
    set_meta(key("backfill_done"), text);
    EXPECT_EQ(backfill::read_done(runner(), shop).value(), done) << text;
  }
}

// The starting infobase shifts by one each round, so round 3 begins with A again. Incomplete
// answers keep every infobase to one call, which makes the first label easy to check.
TEST_F(EventlogBackfillTest, RotationAndBudget) {
  adapter_->answer = [](const Call&) { return TimelineResult<Json>(Json{{"search_complete", false}}); };
  const std::vector<EventlogInfobase> three = {base("A"), base("B"), base("C")};
  for (std::uint64_t rounds = 0; rounds < 4; ++rounds) {
    runner().rounds_done = rounds;
    adapter_->calls.clear();
    backfill(three);
    ASSERT_EQ(adapter_->calls.size(), 3u);
    EXPECT_EQ(adapter_->calls[0].label, std::string(1, static_cast<char>('A' + rounds % 3)));
  }
  // Every infobase gets its first portion even with the budget spent.
  runner().config.round_budget = std::chrono::seconds(0);
  // Complete answers would let each infobase go on to older portions, so stopping at three calls
  // is the work of the budget. All three still have history to read and are counted as left.
  adapter_->answer = [](const Call& c) { return TimelineResult<Json>(complete({{c.from, 1}})); };
  adapter_->calls.clear();
  log_->clear();
  backfill(three);
  EXPECT_EQ(adapter_->calls.size(), 3u);
  const auto spent = messages(log_, "eventlog history: round budget spent, backfill continues next round");
  ASSERT_EQ(spent.size(), 1u);
  EXPECT_EQ(spent[0].field_text("bases_left"), "3");
}

}  // namespace
}  // namespace qel_exec_history::eventlog_history
