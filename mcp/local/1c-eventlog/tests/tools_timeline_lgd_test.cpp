// The database's counting of a SQLite log answers exactly as counting its
// records one by one does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "fixtures/lgd_builder.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/tools/text_log.hpp"
#include "format/lgd.hpp"
#include "tools/timeline.hpp"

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

std::string compact_answer(const tool_table::ToolResult& answer) {
  if (!answer) return "error: " + answer.error().human_message;
  return qel_base::json::write_compact(*answer);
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
    EXPECT_EQ(compact_answer(counted), compact_answer(run_by_records(dir.str(), value, testing::still_env())))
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
      EXPECT_EQ(compact_answer(run(dir.str(), value, testing::still_env())),
                compact_answer(run_by_records(dir.str(), value, testing::still_env())))
          << row << " " << arguments;
    }
  }
}

}  // namespace
}  // namespace qel_eventlog_server::tools::timeline
