// The database's counting of a SQLite log answers exactly as counting its
// records one by one does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fixtures/lgd_builder.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/tools/answer_text.hpp"
#include "fixtures/tools/text_log.hpp"
#include "format/lgd.hpp"
#include "tools/timeline.hpp"
#include "tools/timeline_lgd.hpp"

namespace qel_eventlog_server::tools::timeline {
namespace {

// Names as the platform stores them, in double quotes; code 0 is where NULL
// and negative codes point, an empty name names nothing.
constexpr const char* kLgdTimelineCodes = R"(
INSERT INTO AppCodes VALUES (0, '"SystemBackgroundJob"'), (1, '"1CV8C"'), (2, '"BackgroundJob"'),
  (3, '"jobscheduler"'), (4, ''), (5, '"BackgroundJob2"');
INSERT INTO EventCodes VALUES (1, '"_$Session$_.Start"'), (2, '"_$Session$_.Finish"'), (3, '"_$Job$_.Start"'),
  (4, '"_$Job$_.Succeed"'), (5, '"_$Job$_.Fail"'), (6, '"_$Job$_.Cancel"'), (7, '"_$Job$_.Terminate"'),
  (8, '"_$Job$_.Finish"'), (9, '"_$Job$_.Error"'), (10, '"_$Transaction$_.Rollback"'),
  (11, '"_$InfoBase$_.ConfigUpdate"'), (12, '"_$InfoBase$_.RestoreFinish"'), (13, '"_$Data$_.Update"'),
  (14, '"_$InfoBase$_.DBConfigExtensionDelete"'), (15, '"_$Job$_.Start"');
)";

// Rows spread over two days in random order of their dates, with ties,
// every code the counting reads, NULLs and negative codes among them.
std::string random_rows(int count) {
  std::uint64_t seed = 11;
  const auto next = [&](std::uint64_t below) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % below;
  };
  const auto pick = [&](std::initializer_list<const char*> values) { return *(values.begin() + next(values.size())); };
  const auto day_start = format::lgd::tick_at_or_after(*format::make_datetime(2024, 3, 1, 0, 0, 0));
  std::string sql = "INSERT INTO EventLog (date, severity, appCode, eventCode, session, connectID, transactionStatus) "
                    "VALUES ";
  for (int i = 0; i < count; ++i) {
    // Whole seconds mostly, so that rows share dates; now and then a tick.
    const auto tick = day_start + static_cast<std::int64_t>(next(2 * 86400)) * 10'000 +
                      (next(4) == 0 ? static_cast<std::int64_t>(next(10'000)) : 0);
    sql += fmt::format("{}({}, {}, {}, {}, {}, {}, {})", i ? ", " : "", tick, pick({"NULL", "0", "1", "2", "3", "7"}),
                       pick({"NULL", "-1", "0", "1", "1", "2", "3", "4", "5", "9"}),
                       pick({"NULL", "-5", "1", "2", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13",
                             "14", "15", "99"}),
                       pick({"NULL", "-3", "0", "1", "2", "3", "4", "5", "6", "7"}), pick({"NULL", "0", "1", "2"}),
                       pick({"NULL", "0", "1", "2", "3"}));
  }
  return sql + ";";
}

TEST(TimelineLgd, CountsAsTheRecordWalkDoes) {
  testing::TempDir dir;
  testing::build_lgd(dir.str() + "/1Cv8.lgd", std::string(kLgdTimelineCodes) + random_rows(4000));
  const std::vector<std::string> cases = {
      "{}",
      R"({"limit":10000})",
      R"({"step":"10min","limit":10000,"error_spike_per_hour":0,"mass_session_drop":1})",
      R"({"step":"day"})",
      R"({"limit":1})",
      R"({"limit":3,"step":"10min"})",
      R"({"from":"2024-03-01T10:30:00","to":"2024-03-02T05:15:07"})",
      R"({"from":"2024-03-01T23:59:59","step":"day"})",
      R"({"to":"2024-03-01T12:00:00","limit":5})",
      R"({"from":"2024-03-02T00:00:00","to":"2024-03-02T00:00:00"})",
      R"({"from":"2024-03-05T00:00:00"})",
  };
  for (const auto& arguments : cases) {
    const auto value = *qel_base::json::parse(arguments);
    const auto counted = run(dir.str(), value, testing::still_env());
    ASSERT_TRUE(counted) << arguments << ": " << counted.error().human_message;
    EXPECT_EQ(testing::answer_text(counted),
              testing::answer_text(run_by_records(dir.str(), value, testing::still_env())))
        << arguments;
  }
}

// A value of a type the platform does not write gives the record walk's
// answer, its error included.
TEST(TimelineLgd, OddValuesAnswerAsTheRecordWalk) {
  const std::vector<std::string> cases = {
      "(638448840000000, 'x', 1, 13, 1, 1, 1)",   // text severity
      "(638448840000000, 1, 1.5, 13, 1, 1, 1)",   // real application code
      "(638448840000000.5, 1, 1, 13, 1, 1, 1)",   // real date
      "('2024', 1, 1, 13, 1, 1, 1)",              // text date
      "(NULL, 1, 1, 13, 1, 1, 1)",                // no date
      "(638448840000000, 1, 1, 13, 1, 1, x'00')",  // blob status
  };
  for (const auto& row : cases) {
    testing::TempDir dir;
    testing::build_lgd(dir.str() + "/1Cv8.lgd",
                       std::string(kLgdTimelineCodes) +
                           "INSERT INTO EventLog (date, severity, appCode, eventCode, session, connectID, "
                           "transactionStatus) VALUES (638448840000000, 1, 1, 1, 1, 1, 1), " + row + ";");
    for (const char* arguments : {"{}", R"({"from":"2024-03-01T00:00:00"})"}) {
      const auto value = *qel_base::json::parse(arguments);
      EXPECT_EQ(testing::answer_text(run(dir.str(), value, testing::still_env())),
                testing::answer_text(run_by_records(dir.str(), value, testing::still_env())))
          << row << " " << arguments;
    }
  }
}

// An odd value in an older interval gives the record walk's answer when
// that interval is among those counted, also when it is read before a
// newer, larger interval is done; beyond them it changes nothing.
TEST(TimelineLgd, AnOddValueInAnOlderIntervalCountsOnlyWhenItsIntervalIsCounted) {
  const auto hour = [](unsigned h, unsigned m) {
    return format::lgd::tick_at_or_after(*format::make_datetime(2024, 3, 1, h, m, 0));
  };
  std::string sql = std::string(kLgdTimelineCodes) + fmt::format(R"(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000)
INSERT INTO EventLog (date, severity, appCode, eventCode, session, connectID)
  SELECT {} + i * 1000, 1, 1, 13, i % 50, 1 FROM n;
INSERT INTO EventLog (date, severity, appCode, eventCode, session, connectID) VALUES )", hour(10, 0));
  for (unsigned h = 0; h < 10; ++h) sql += fmt::format("{}({}, 1, 1, 13, {}, 1)", h ? ", " : "", hour(h, 50), h);
  testing::TempDir plain;
  testing::TempDir odd;
  testing::build_lgd(plain.str() + "/1Cv8.lgd", sql + ";");
  testing::build_lgd(odd.str() + "/1Cv8.lgd", sql + fmt::format(", ({}, 'x', 1, 13, 1, 1);", hour(9, 40)));
  const std::pair<const char*, const testing::TempDir*> cases[] = {
      {"{}", &odd}, {R"({"limit":2})", &odd}, {R"({"limit":1})", &plain}};
  for (const auto& [arguments, walked] : cases) {
    const auto value = *qel_base::json::parse(arguments);
    EXPECT_EQ(testing::answer_text(run(odd.str(), value, testing::still_env())),
              testing::answer_text(run_by_records(walked->str(), value, testing::still_env())))
        << arguments;
  }
}

// Rows on both sides of the edges of every step's intervals: days, hours
// and ten minutes, the first tick of 1970, the first tick of year 1 and the
// ticks before it, with wide gaps between them.
std::string boundary_rows() {
  const auto tick = [](std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute) {
    return format::lgd::tick_at_or_after(*format::make_datetime(year, month, day, hour, minute, 0));
  };
  const std::int64_t edges[] = {tick(2024, 3, 1, 0, 0),   tick(2024, 3, 1, 0, 10), tick(2024, 3, 1, 1, 0),
                                tick(2024, 3, 2, 0, 0),   tick(2024, 3, 2, 23, 50), tick(1970, 1, 1, 0, 0),
                                tick(1, 1, 1, 0, 0),      tick(-40, 6, 1, 0, 0)};
  const char* codes[] = {"1, 1, 3", "2, 1, 3", "1, 2, 3", "3, 13, 2", "1, 11, 1", "2, 3, 0"};
  std::string sql = "INSERT INTO EventLog (date, appCode, eventCode, severity, session, connectID) VALUES ";
  int row = 0;
  for (const auto edge : edges) {
    for (const std::int64_t offset : {-10'000, -1, 0, 1, 5'000}) {
      sql += fmt::format("{}({}, {}, {}, {})", row ? ", " : "", edge + offset, codes[row % std::size(codes)],
                         row % 7, row % 3);
      ++row;
    }
  }
  return sql + ";";
}

TEST(TimelineLgd, IntervalsOnTheEdgesOfEveryStepCountAsTheRecordWalkDoes) {
  testing::TempDir dir;
  testing::build_lgd(dir.str() + "/1Cv8.lgd", std::string(kLgdTimelineCodes) + boundary_rows());
  for (const char* step : {"10min", "hour", "day"}) {
    for (const char* more : {R"("limit":10000)", R"("limit":2)", R"("limit":7)", R"("to":"2024-03-01T00:59:59")",
                             R"("from":"1970-01-01T00:00:00","limit":3)", R"("to":"0001-01-01T00:00:00")"}) {
      const auto arguments = fmt::format(R"({{"step":"{}",{}}})", step, more);
      const auto value = *qel_base::json::parse(arguments);
      EXPECT_EQ(testing::answer_text(run(dir.str(), value, testing::still_env())),
                testing::answer_text(run_by_records(dir.str(), value, testing::still_env())))
          << arguments;
    }
  }
}

// The database counts an ordinary log itself: the comparisons with the
// record walk above would hold as well if it always left the log to the walk.
TEST(TimelineLgd, TheDatabaseCountsAnOrdinaryLog) {
  testing::TempDir dir;
  const auto database = dir.str() + "/1Cv8.lgd";
  testing::build_lgd(database, std::string(kLgdTimelineCodes) + random_rows(500) + boundary_rows());
  for (const auto step : {TimelineStep::TenMinutes, TimelineStep::Hour, TimelineStep::Day}) {
    TimelineArgs args;
    args.step = step;
    TimelineState state(args);
    LoadOptions options;
    const auto counted = count_lgd(database, args, options, state, *testing::still_env().clock);
    ASSERT_TRUE(counted && *counted) << step_name(step);
    EXPECT_TRUE((*counted)->search_complete) << step_name(step);
    EXPECT_FALSE(state.buckets.empty()) << step_name(step);
  }
}

// A clock that moves `step` every time it is read, from any thread.
class SteppingClock final : public qel_platform::Clock {
 public:
  explicit SteppingClock(std::chrono::milliseconds step) : step_(step) {}
  std::chrono::system_clock::time_point now() const override { return {}; }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(step_ * (read_.fetch_add(1) + 1));
  }

 private:
  std::chrono::milliseconds step_;
  mutable std::atomic<std::int64_t> read_{0};
};

// The counts of an interval, without the durations of its jobs: a cut walk
// does not reach the starts of the jobs that began before its oldest interval.
qel_base::json::Value counted_part(qel_base::json::Value bucket) {
  for (const char* duration : {"avg_seconds", "max_seconds", "measured"}) bucket["jobs"].erase(duration);
  return bucket;
}

// Cut by the budget at several points, the answer holds the newest
// intervals of the whole answer, each counted whole, and says it is not
// complete.
TEST(TimelineLgd, ACutByTheBudgetKeepsTheNewestIntervalsWhole) {
  testing::TempDir dir;
  testing::build_lgd(dir.str() + "/1Cv8.lgd", std::string(kLgdTimelineCodes) + random_rows(30000));
  const auto value = *qel_base::json::parse(R"({"step":"10min","limit":10000})");
  const auto whole = run(dir.str(), value, testing::still_env());
  ASSERT_TRUE(whole);
  const auto& all = (*whole)["buckets"];
  for (const auto step : {std::chrono::milliseconds(5000), std::chrono::milliseconds(2000),
                          std::chrono::milliseconds(1000)}) {
    const auto cut = run(dir.str(), value, ToolEnv{std::make_shared<SteppingClock>(step), false});
    ASSERT_TRUE(cut) << step.count();
    EXPECT_EQ((*cut)["search_complete"], false) << step.count();
    const auto& kept = (*cut)["buckets"];
    ASSERT_FALSE(kept.empty()) << step.count();
    ASSERT_LT(kept.size(), all.size()) << step.count();
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(counted_part(kept[i]), counted_part(all[all.size() - kept.size() + i])) << step.count() << " " << i;
    }
    EXPECT_EQ((*cut)["scanned"]["from"], kept[0]["start"]) << step.count();
  }
}

}  // namespace
}  // namespace qel_eventlog_server::tools::timeline
