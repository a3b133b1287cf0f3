/*
 * Checks how an answer of the event log becomes hourly points, moments and meta values in the
 * store. Most tests build the JSON of an answer, turn it into a Timeline and pass it to
 * write_hours with the end of the requested period, then read the store back. What is stored also
 * steers later writes: the oldest hour, moments already kept and the value of the hour before. The
 * last test holds the store locked and follows the retries.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "eventlog_fixture.hpp"
#include "qel_metrics_store/moments.hpp"

namespace qel_exec_history::eventlog_history {
namespace {

using namespace testing;
using runner::write::write_hours;
using runner::write::write_with_retry;

// Throws on an answer that can't be read, so the tests below deal only with well-formed timelines.
Timeline timeline(const Json& answer) { return timeline::deserialize_timeline(answer).value(); }

class EventlogWriteTest : public EventlogTest {
 protected:
  EventlogInfobase shop = base("Shop");
  std::vector<qel_metrics_store::StoredMoment> moments() {
    return qel_metrics_store::moments::moments_in_range(runner().store, 0, kDay0 * 2, 100).value();
  }
};

// One sign and then digits up to the end of the text are accepted; spaces are not trimmed. A value
// one above INT64_MAX gives nothing instead of being cut to the limit.
TEST(EventlogMeta, IntegerTexts) {
  for (const auto& [text, value] : std::vector<std::pair<const char*, std::optional<std::int64_t>>>{
           {"+17", 17}, {"-5", -5}, {"0", 0}, {"9223372036854775807", INT64_MAX}, {" 5", std::nullopt},
           {"5 ", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"12a", std::nullopt},
           {"+-5", std::nullopt}, {"9223372036854775808", std::nullopt}}) {
    EXPECT_EQ(parse_i64(text), value) << text;
  }
}

TEST_F(EventlogWriteTest, BucketsBecomeHourlyPoints) {
  const std::int64_t h10 = kDay0 + 10 * 3600;
  // The period ends at 12:00. The starts 10:59:59 and 10:30:00 both fall into the hour of 10:00,
  // the one at 12:00 is already outside, and "10:00" has no date to read.
  const Json answer = {
      {"buckets",
       {{{"start", local(h10 + 3599)}, {"errors", 3}, {"jobs", {{"avg_seconds", 4}, {"max_seconds", 9}}}},
        {{"start", "2024-03-01 10:30:00"}, {"errors", 5}},
        {{"start", local(h10 + 7200)}, {"errors", 1}},
        {{"start", "10:00"}, {"errors", 1}}}},
      {"search_complete", true}};
  const auto totals = write_hours(runner(), shop, timeline(answer), h10 + 7200).value();
  EXPECT_EQ(totals, (RoundTotals{2, 18, 0}));
  // Two buckets of one hour give one point, and its value is 5: neither the sum 8 nor the mean 4.
  EXPECT_EQ(hourly("eventlog.Shop.errors"), (std::map<std::int64_t, double>{{h10, 5}}));
  // The second bucket has no jobs, and the value from the first one stays.
  EXPECT_EQ(hourly("eventlog.Shop.jobs_max_seconds"), (std::map<std::int64_t, double>{{h10, 9}}));
  // The cut-down hour is stored here, not the start given in the bucket.
  EXPECT_EQ(meta_i64("eventlog.history.Shop.oldest"), h10);
  EXPECT_EQ(messages(log_, "eventlog history: interval past the requested period, skipped").size(), 1u);
  EXPECT_EQ(messages(log_, "eventlog history: unreadable interval start, skipped").size(), 1u);
  const auto series = qel_metrics_store::series_read::list_series(runner().store).value();
  const auto avg = std::ranges::find(series, "eventlog.Shop.jobs_avg_seconds", &qel_metrics_store::SeriesRow::name);
  ASSERT_NE(avg, series.end());
  EXPECT_EQ(avg->unit, "с");
  EXPECT_EQ(avg->source, "eventlog");
}

TEST_F(EventlogWriteTest, OldestHourOnlyMovesBack) {
  // The cases build on each other, and nullptr keeps what is stored. Unreadable text is replaced
  // by 02:00, then 01:00 moves the mark back, and a later write for 02:00 leaves it at 01:00.
  for (const auto& [stored, hour, expected] : std::vector<std::tuple<const char*, std::int64_t, std::int64_t>>{
           {"junk", kDay0 + 7200, kDay0 + 7200}, {nullptr, kDay0 + 3600, kDay0 + 3600}, {nullptr, kDay0 + 7200, kDay0 + 3600}}) {
    if (stored != nullptr) set_meta("eventlog.history.Shop.oldest", stored);
    ASSERT_TRUE(write_hours(runner(), shop, timeline(complete({{hour, 1}})), kDay0 + 86400));
    EXPECT_EQ(meta_i64("eventlog.history.Shop.oldest"), expected);
  }
}

TEST_F(EventlogWriteTest, NotableMoments) {
  struct Case {
    Notable notable;
    const char* level;
    const char* title;
    std::optional<std::string> details;
  };
  // The details depend on what is present: text and session give a JSON object, text alone stays
  // plain, and neither gives nothing. An unknown kind still makes a warning with a general title.
  // A session above INT64_MAX is stored as INT64_MAX.
  const std::vector<Case> cases = {
      {{"", "config_update", "обновлено", 42}, "info", "База Shop: обновление конфигурации или расширения",
       R"({"detail":"обновлено","session":42})"},
      {{"", "error_spike", "120 ошибок", std::nullopt}, "warn", "База Shop: всплеск ошибок в журнале регистрации",
       "120 ошибок"},
      {{"", "new_kind", "", std::nullopt}, "warn", "База Shop: заметный момент журнала регистрации", std::nullopt},
      {{"", "rphost_restart_sign", "", UINT64_MAX}, "warn", "База Shop: признак перезапуска рабочего процесса (rphost)",
       R"({"session":9223372036854775807})"},
  };
  for (const Case& c : cases) {
    const auto m = runner::notable_moment(c.notable, kDay0, "Shop");
    EXPECT_EQ(m.level, c.level);
    EXPECT_EQ(m.title, c.title);
    EXPECT_EQ(m.details, c.details);
    EXPECT_EQ(m.source, "eventlog");
    EXPECT_EQ(m.infobase, "Shop");
  }
}

TEST_F(EventlogWriteTest, MomentsAreNotStoredTwice) {
  const std::int64_t at = kDay0 + 36000;
  const auto notable = [&](std::int64_t ts, const char* kind, std::optional<std::uint64_t> session) {
    Json n = {{"at", local(ts)}, {"kind", kind}, {"detail", "d"}};
    // The key is left out when there is no session, so the answer has no such field at all.
    if (session) n["session"] = *session;
    return n;
  };
  const Json first = {{"notable", {notable(at, "config_update", 7), notable(at, "error_spike", std::nullopt)}}};
  EXPECT_EQ(write_hours(runner(), shop, timeline(first), at + 3600).value().moments, 2u);
  // The same answer read again, as happens when a period is asked for twice, must add nothing.
  EXPECT_EQ(write_hours(runner(), shop, timeline(first), at + 3600).value().moments, 0u);
  struct Near {
    std::int64_t ts;
    const char* kind;
    std::optional<std::uint64_t> session;
    std::uint64_t kept;
  };
  // The order matters, because each kept moment stays for the next case. A config_update 45 s
  // after the stored one is dropped when its session is 7 or missing, and kept at 50 s when its
  // session is 8. An error_spike 45 s after a stored one is kept, so nearness doesn't drop it.
  for (const Near& n : std::vector<Near>{{at + 45, "config_update", std::nullopt, 0},
                                         {at + 45, "config_update", 7, 0},
                                         {at + 50, "config_update", 8, 1},
                                         {at + 111, "config_update", std::nullopt, 1},  // 61 s after the one kept above
                                         {at + 45, "error_spike", std::nullopt, 1}}) {
    const Json answer = {{"notable", {notable(n.ts, n.kind, n.session)}}};
    EXPECT_EQ(write_hours(runner(), shop, timeline(answer), at + 3600).value().moments, n.kept) << n.ts << n.kind;
  }
  // Stored moments are compared within one infobase, so the same events of another one are new.
  EXPECT_EQ(write_hours(runner(), base("Other"), timeline(first), at + 3600).value().moments, 2u);
}

TEST_F(EventlogWriteTest, ThresholdMomentsMarkTheHourALevelIsEntered) {
  // The thresholds are read before the first hour is written, since the writes below are judged by
  // them.
  runner::catch_up::read_thresholds(runner());
  const std::int64_t h = kDay0 + 9 * 3600;
  struct Case {
    std::int64_t before, now;
    std::vector<std::string> levels;
  };
  // A moment marks only a rise into a higher level. From 5 to 120 gives a single error without a
  // warning, 15 to 20 stays inside the warning level, 50 to 150 rises from warning to error, and a
  // fall from 150 to 50 gives nothing.
  const std::vector<Case> cases = {{5, 120, {"error"}}, {5, 20, {"warn"}}, {15, 20, {}}, {50, 150, {"error"}},
                                   {150, 50, {}}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Each case has its own day, so the hour before it is always the one written by that case.
    const std::int64_t hour = h + static_cast<std::int64_t>(i) * 86400;
    // Written in a separate call, so the next write has to take the earlier value from the store.
    ASSERT_TRUE(write_hours(runner(), shop, timeline(complete({{hour - 3600, c.before}})), hour));
    log_->clear();
    // Counted after the earlier hour is written, so a moment made by that write isn't charged to
    // the hour under test.
    const auto before = moments().size();
    ASSERT_TRUE(write_hours(runner(), shop, timeline(complete({{hour, c.now}})), hour + 3600));
    std::vector<std::string> levels;
    for (const auto& m : moments()) {
      if (m.moment.kind == "threshold" && m.moment.ts == hour) levels.push_back(m.moment.level);
    }
    EXPECT_EQ(levels, c.levels) << c.before << "→" << c.now;
    EXPECT_EQ(moments().size() - before, c.levels.size());
  }
}

TEST_F(EventlogWriteTest, ThresholdMomentText) {
  runner::catch_up::read_thresholds(runner());
  const std::int64_t h9 = kDay0 + 9 * 3600;
  // Both hours come in one answer, so the step from 5 to 120 is seen without an earlier write. The
  // moment belongs to 10:00, the hour that crossed the limit.
  ASSERT_TRUE(write_hours(runner(), base("Торговля"), timeline(complete({{h9, 5}, {h9 + 3600, 120}})), h9 + 7200));
  const auto all = moments();
  ASSERT_EQ(all.size(), 1u);
  const auto& m = all[0].moment;
  EXPECT_EQ(m.level, "error");
  EXPECT_EQ(m.ts, h9 + 3600);
  EXPECT_EQ(m.title, "База Торговля: ошибки в журнале регистрации выше 100 шт за час");
  EXPECT_EQ(m.details,
            R"({"message":"Ряд: eventlog.Торговля.errors (120 шт)\nУровень тревоги: 100 шт","metric":"eventlog.{}.errors","series":["eventlog.Торговля.errors"]})");
  EXPECT_EQ(m.infobase, "Торговля");
}

// A second connection holds the write lock for the first attempts.
TEST_F(EventlogWriteTest, BusyStoreIsRetriedUntilReleased) {
  // Arguments are evaluated before emplace() destroys the old value, so without this reset two
  // runners would have the store open at once.
  runner_.reset();
  runner_.emplace(make_runner(std::make_shared<qel_exec_history::testing::SteppingClock>()));
  struct Case {
    std::size_t released_after;  // pauses
    bool stored;
    std::size_t retry_events;
    const char* key;
  };
  // The first case frees the lock at the third pause and succeeds on the next attempt. The second
  // never reaches 100 pauses and gives up after eleven of 10 s each. Different keys keep the value
  // stored by the first case from hiding a failure in the second.
  for (const Case& c : std::vector<Case>{{3, true, 3, "eventlog.history.Shop.bookmark"},
                                         {100, false, 11, "eventlog.history.Shop.backfill_cursor"}}) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(store_path().c_str(), &other), SQLITE_OK);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first statement.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Holds references to locals of this loop turn, so each turn must set its own hook.
    on_wait_ = [&](std::size_t n) {
      if (n == c.released_after) sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    };
    // The hook compares against the length of waits_, so the count has to start anew for each
    // case.
    waits_.clear();
    log_->clear();
    const auto out = run(write_with_retry(runner(), shop, timeline(complete({{kDay0, 1}})),
                                          {{c.key, kDay0 + 3600}}, kDay0 + 3600));
    // Frees the lock in the case that was never released. After a COMMIT there is no transaction
    // left, and the error is ignored.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(out.has_value(), c.stored);
    // The key given with the hours is stored only when the write succeeds, so a failed write
    // doesn't move the bookmark or the cursor.
    EXPECT_EQ(meta_i64(c.key).has_value(), c.stored);
    // Besides one event for each pause there is one more, both after success and after giving up.
    EXPECT_EQ(log_->with_target("qel_metrics_store::busy").size(), c.retry_events + 1);
    EXPECT_EQ(std::ranges::count(waits_, std::chrono::nanoseconds(std::chrono::seconds(10))),
              static_cast<std::ptrdiff_t>(c.retry_events));
    EXPECT_EQ(messages(log_, "eventlog history: write failed").size(), c.stored ? 0u : 1u);
  }
}

}  // namespace
}  // namespace qel_exec_history::eventlog_history
