/*
 * Runs tech log history rounds against a fake event source and checks which hours are asked for,
 * what is stored and when a round holds back. A round reads forward from the bookmark to the
 * current hour and then backfills into the past until a run of empty hours or a configured depth
 * ends it. Progress lives in meta keys, so tests prepare a situation by writing those keys before
 * the round and read them again after it. The last test checks the request arguments and the
 * reading of answers without a store.
 */
#include <gtest/gtest.h>

#include "ops_fixture.hpp"
#include "qel_exec_history/ops_history/techlog_history.hpp"

namespace qel_exec_history::testing {
namespace {

namespace th = techlog_history;
using K = ops::SourceError::Kind;
constexpr std::int64_t kHour = 1'704'067'200;  // 2024-01-01 00:00 UTC

// A source that answers from a replaceable function and records the start of each hour asked for,
// so a test can check both the order of requests and that none were made.
class FakeEvents final : public th::TechlogEventSource {
 public:
  // By default an hour is valid but empty, which counts toward the empty streak, unlike an error.
  std::function<std::expected<ops::Json, ops::SourceError>(std::int64_t)> hour = [](std::int64_t) {
    return std::expected<ops::Json, ops::SourceError>(ops::Json{{"aggregates", ops::Json::array()}, {"total_events", 0}});
  };
  std::vector<std::int64_t> asked;
  boost::asio::awaitable<std::expected<ops::Json, ops::SourceError>> aggregate(std::int64_t from, std::int64_t) override {
    asked.push_back(from);
    co_return hour(from);
  }
};

class TechlogHistoryTest : public StoreTest {
 protected:
  // Built on first use, so a test sets its configuration before the first call to history(),
  // round() or meta(). The pauses are set to zero to avoid waiting between calls and write
  // retries.
  th::TechlogHistory& history() {
    if (!history_) {
      config_.call_pause = {};
      config_.write_retry_pause = {};
      history_.emplace(th::TechlogHistory{.store = open_store(), .config = config_, .source = source_, .clock = clock_,
                                          .timer = timer_, .backoff = std::chrono::seconds(3600),
                                          .backoff_reset = std::chrono::seconds(3600)});
    }
    return *history_;
  }
  // Runs the coroutine to its end, so its effects are in the store when this returns.
  th::RoundCounts round(std::int64_t now) { return run_sync(th::round(history(), now)); }
  // A store error throws through value(); an empty result therefore means that the key is absent.
  std::optional<std::string> meta(std::string_view key) { return history().store.meta_get(key).value(); }

  qel_observability::testing::ScopedCapture logs_;
  th::TechlogHistoryConfig config_;
  std::shared_ptr<FakeEvents> source_ = std::make_shared<FakeEvents>();
  // Shares the clock with the history object, so the timer and the rounds see the same time.
  std::shared_ptr<JumpTimer> timer_ = std::make_shared<JumpTimer>(clock_);
  std::optional<th::TechlogHistory> history_;
};

TEST_F(TechlogHistoryTest, FirstRunBackfillsBackwardsUntilTheIndexRunsOut) {
  // Three empty hours in a row end the backfill, which keeps the expected list of requests short.
  config_.empty_streak_limit = 3;
  const auto counts = round(kHour + 25 * 60);
  // With no bookmark, forward reading starts at the current hour, and the hours before it are left
  // to the backfill.
  EXPECT_EQ(meta("techlog.history.bookmark"), std::to_string(kHour));
  // Newest first: one, two and three hours back. The third empty answer reaches the limit, so no
  // fourth hour is asked for and the backfill is marked as done.
  EXPECT_EQ(source_->asked, (std::vector<std::int64_t>{kHour - 3600, kHour - 7200, kHour - 10800}));
  EXPECT_EQ(counts.hours, 3u);
  EXPECT_EQ(meta("techlog.history.backfill_done"), "1");
  EXPECT_EQ(meta("techlog.history.empty_streak"), "3");
  EXPECT_EQ(meta("techlog.history.status"), "ok");
}

TEST_F(TechlogHistoryTest, StaysAwayWhileTheIndexFilesAreWorkedOn) {
  ASSERT_TRUE(history().store.meta_set("service_stop_until", std::to_string(kHour + 25 * 60)));
  // The limit itself still counts as being asked to stay away: a round at that very second reads
  // nothing and doesn't even store a first bookmark. One second later the round goes ahead.
  EXPECT_EQ(round(kHour + 25 * 60).hours, 0u);
  EXPECT_TRUE(source_->asked.empty());
  EXPECT_FALSE(meta("techlog.history.bookmark"));
  // A lapsed request keeps nobody away.
  EXPECT_GT(round(kHour + 25 * 60 + 1).hours, 0u);
}

TEST_F(TechlogHistoryTest, KnownTypesGetSeriesAndUnknownOnesAWarning) {
  // No backfill, so the points counted below come from the one hour after the bookmark.
  config_.backfill_hours = 0;
  source_->hour = [](std::int64_t) {
    return std::expected<ops::Json, ops::SourceError>(ops::Json::parse(
        R"({"aggregates":[{"event_type":"TLOCK","count":4,"avg_us":1500,"p95_us":0},{"event_type":"XYZ","count":7}]})"));
  };
  history().store.meta_set("techlog.history.bookmark", std::to_string(kHour - 3600)).value();
  const auto counts = round(kHour + 60);
  // TLOCK gives two points, its count and its average. Its p95 of 0 gives no point and no series,
  // and XYZ is only named in the warning.
  EXPECT_EQ(counts.points, 2u);
  EXPECT_EQ(meta("techlog.history.bookmark"), std::to_string(kHour));
  EXPECT_EQ(meta("techlog.history.oldest"), std::to_string(kHour - 3600));
  EXPECT_TRUE(history().store.find_series_id("techlog", "techlog.TLOCK.avg_ms").value());
  EXPECT_FALSE(history().store.find_series_id("techlog", "techlog.TLOCK.p95_ms").value());
  const auto warned = logs_->find(qel_observability::Level::Warn, "qel::techlog_history",
                                  "техжурнал: незнакомый тип события, ряд не заводится");
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->field_text("event_types"), "XYZ");
}

TEST_F(TechlogHistoryTest, WaitsForTheIndexAndBacksOffWhileNotEnabled) {
  // When following the index, a round asks for nothing until an index status is stored.
  config_.follow_index = true;
  round(kHour + 60);
  EXPECT_TRUE(source_->asked.empty());
  EXPECT_TRUE(logs_->contains(qel_observability::Level::Debug, "qel::techlog_history",
                              "techlog history: backfill waits for the tech log index"));
  // A stored not_enabled status ends the waiting, so the source is asked and its own refusal
  // starts the pause.
  history().store.meta_set("techlog.index.status", "not_enabled").value();
  source_->hour = [](std::int64_t) {
    return std::expected<ops::Json, ops::SourceError>(std::unexpected(ops::SourceError{K::NotEnabled, "нет"}));
  };
  round(kHour + 120);
  // The pause counts from the time of the failed round: kHour + 120 plus the initial 3600 seconds.
  EXPECT_EQ(history().next_retry, kHour + 120 + 3600);
  EXPECT_TRUE(th::retry_paused(history(), kHour + 180));
  // A setup check stored 30 seconds after the failure lifts the pause, although next_retry is
  // still far ahead.
  history().store.meta_set("techlog.setup.verified_at", std::to_string(kHour + 150)).value();
  EXPECT_FALSE(th::retry_paused(history(), kHour + 180));
}

TEST_F(TechlogHistoryTest, BusyFirstHourEndsTheRoundQuietly) {
  // Two hours are due, but the first one meets a busy index, so the second isn't asked for and no
  // status is stored; only the status in memory shows Busy.
  history().store.meta_set("techlog.history.bookmark", std::to_string(kHour - 7200)).value();
  source_->hour = [](std::int64_t) {
    return std::expected<ops::Json, ops::SourceError>(std::unexpected(ops::SourceError{K::Busy, "held"}));
  };
  round(kHour + 60);
  EXPECT_EQ(source_->asked.size(), 1u);
  EXPECT_FALSE(meta("techlog.history.status"));
  EXPECT_EQ(history().status, th::Status::Busy);
}

TEST(TechlogHistorySource, HourArgumentsAndAnswerReading) {
  const auto utc = [](std::int64_t) { return std::chrono::seconds(0); };
  // Times are written as local time without a zone suffix, which is why the offset function is
  // passed in.
  EXPECT_EQ(th::hour_arguments(0, 3600, utc).value(), (ops::Json{{"from", "1970-01-01T00:00:00"}, {"to", "1970-01-01T01:00:00"}}));
  // A time too large for a calendar date gives an error instead of a malformed argument.
  EXPECT_EQ(th::hour_arguments(INT64_MAX - 10, INT64_MAX, utc).error().kind, K::BadAnswer);
  // A missing list is accepted, but a fractional count makes the answer unreadable. A negative
  // whole count is passed on unchanged.
  EXPECT_TRUE(th::points::read_aggregates(ops::Json::object()));
  EXPECT_FALSE(th::points::read_aggregates(ops::Json::parse(R"({"aggregates":[{"event_type":"EXCP","count":2.5}]})")));
  EXPECT_EQ(th::points::read_aggregates(ops::Json::parse(R"({"aggregates":[{"event_type":"EXCP","count":-1}]})"))
                ->aggregates.at(0)
                .count,
            -1);
}

}  // namespace
}  // namespace qel_exec_history::testing
