// aggregate_by_operation over a generated busy hour: every row finds its
// call, the answer's totals agree, and every execution's split adds up.
#include <gtest/gtest.h>

#include "indexer/duckdb/appender.hpp"
#include "qel_base/json.hpp"
#include "qel_base/sha256.hpp"
#include "qel_base/time.hpp"
#include "support/id_columns.hpp"
#include "tools/aggregate_by_operation_answer.hpp"
#include "tools/aggregate_by_operation_parallel.hpp"
#include "tools/query_index.hpp"
#include "tools_operation_fixture.hpp"
#include "tools_operation_workload.hpp"

namespace qel_techlog_server::testing {
namespace {

class GeneratedHour : public OperationFixture {
 protected:
  // Appends rows as the generator hands them over, without collecting them first, and returns the
  // generator's count for comparison with the answer.
  std::uint64_t build_generated(std::uint64_t events) {
    auto connection = indexer::schema::ensure_schema(context_, index_path(), {std::chrono::milliseconds{1}, 1});
    EXPECT_TRUE(connection);
    auto appender = indexer::duckdb::Appender::create(*connection, "techlog_events");
    EXPECT_TRUE(appender);
    const auto rows = generate_operations({.events = events}, [&](const WorkloadRow& row) {
      // The chain stops at the first value that fails, and its order is the column order of the
      // table. EXPECT is used since ASSERT needs a function returning void.
      const bool appended = appender->append(indexer::duckdb::Timestamp{row.datetime_us}) &&
                            appender->append(row.duration_us) && appender->append(row.event_name) &&
                            appender->append(row.level) && appender->append(row.process_dir) &&
                            appender->append(std::string_view("26051322.log")) &&
                            appender->append(std::string_view(row.props)) &&
                            appender->append(std::string_view("[]")) && append_ids(*appender, row.props) &&
                            appender->end_row();
      EXPECT_TRUE(appended);
    });
    // Rows still buffered reach the table here, before the test opens the index to query it.
    EXPECT_TRUE(appender->close());
    return rows;
  }
};

TEST_F(GeneratedHour, EveryRowGroupsAndEveryFigureAddsUp) {
  const auto generated = build_generated(20'000);
  const auto result = call(Value{{"from", "2026-05-13T22:00:00"}, {"to", "2026-05-13T23:00:00"}});
  ASSERT_TRUE(result) << result.error().human_message;
  const auto& stats = result->at("stats");
  // Some generated rows may stay uncounted, but less than a tenth: 20,000 rows need more than
  // 18,000 events. Multiplying before dividing keeps the integer bound exact.
  EXPECT_GT(stats.at("events").get<std::uint64_t>(), generated * 9 / 10);
  EXPECT_LE(stats.at("events").get<std::uint64_t>(), generated);
  EXPECT_EQ(stats.at("loose_events"), 0);
  EXPECT_EQ(stats.at("clamped"), 0);
  EXPECT_EQ(stats.at("cut_spans"), 0);
  EXPECT_EQ(stats.at("stray_closes"), 0);
  EXPECT_GT(stats.at("sessionless_calls").get<std::uint64_t>(), 0U);

  std::uint64_t counted = 0;
  std::set<std::string> kinds;
  std::set<std::string> rules;
  ASSERT_EQ(result->at("infobases").size(), 3U);
  for (const auto& infobase : result->at("infobases")) {
    for (const auto& operation : infobase.at("operations")) {
      const auto count = operation.at("count").get<std::uint64_t>();
      counted += count;
      kinds.insert(operation.at("kind").get<std::string>());
      rules.insert(operation.at("rule").get<std::string>());
      // The list of calls is complete here, not cut to a sample, so the loop below checks every
      // execution counted.
      EXPECT_EQ(operation.at("calls").size(), count);
      EXPECT_LE(operation.at("active_users").get<std::uint64_t>(), count);
      // An empty string sorts before any timestamp, so the first execution passes the order check.
      std::string previous_end;
      for (const auto& run : operation.at("calls")) {
        // The three parts must give the duration to the microsecond: no time is lost, and none is
        // counted both as query and as lock wait.
        EXPECT_EQ(run.at("sql_us").get<std::uint64_t>() + run.at("lock_us").get<std::uint64_t>() +
                      run.at("code_us").get<std::uint64_t>(),
                  run.at("duration_us").get<std::uint64_t>());
        const auto end = run.at("end").get<std::string>();
        // Timestamps of one fixed width compare as text in time order. Equal ends are allowed.
        EXPECT_LE(previous_end, end);
        EXPECT_GE(end, "2026-05-13T22:00:00.000000");
        // The window is half open: an execution ending exactly at 23:00 belongs to the next hour.
        EXPECT_LT(end, "2026-05-13T23:00:00.000000");
        previous_end = end;
      }
    }
  }
  EXPECT_EQ(counted, result->at("total_operations").get<std::uint64_t>());
  // Equality checks both ways: each kind and rule listed must occur in the generated hour, and no
  // other may.
  EXPECT_EQ(kinds, (std::set<std::string>{"background", "form_open", "other", "posting", "report"}));
  EXPECT_EQ(rules, (std::set<std::string>{"background_job", "entry_point", "object_write"}));
}

// The whole answer over four process directories, by its digest: however the
// directories are read and grouped, the same rows give the same bytes.
TEST_F(GeneratedHour, AnswerOfFourDirectoriesStaysTheSame) {
  build_generated(20'000);
  const auto result = call(Value{{"from", "2026-05-13T22:00:00"}, {"to", "2026-05-13T23:00:00"}});
  ASSERT_TRUE(result) << result.error().human_message;
  // The digest covers every byte, including member order and number format, and depends on the
  // generated rows too. A deliberate change to the answer or to the workload therefore needs a new
  // value.
  EXPECT_EQ(qel_base::sha256::hex_digest(qel_base::json::write_compact(*result)),
            "91f22db1deb9b49872435b2d65944cf7281190d951c69c97f5465e773c1f1c00");
}

// However the directories are cut into pieces and shared among threads, the
// grouping is the one a single thread gives reading each directory whole.
TEST_F(GeneratedHour, PiecesSideBySideGroupAsOneThreadReadingWholeDirectories) {
  namespace tool = tools::aggregate_by_operation;
  build_generated(20'000);
  // The comma operator runs tool_context() first and drops its result, so config_ is read after
  // that call.
  auto connection = tools::query::open_index(context_, (tool_context(), config_));
  ASSERT_TRUE(connection);
  // Microseconds since the epoch at 22:00: the days in seconds plus 22 * 3600 = 79,200, times
  // 1,000,000.
  const auto from = (qel_base::time::days_from_civil({2026, 5, 13}) * 86'400 + 22 * 3600) * std::int64_t{1'000'000};
  // The window is one hour, 3,600,000,000 microseconds; the third bound lies read_margin_us before
  // its start.
  const tool::FlowWindow window{from, from + 3'600'000'000, from - tool::read_margin_us};
  const auto dirs = tool::process_dirs(*connection, window);
  ASSERT_TRUE(dirs);
  ASSERT_EQ(dirs->size(), 4U);
  // Each run starts with fresh results and counters, so nothing adds up across runs, and returns
  // compact JSON so that runs compare byte by byte.
  const auto answer = [&](const tool::ScheduleLimits& limits) {
    tool::GroupingResult merged;
    tool::FlowCounters counters;
    EXPECT_TRUE(tool::group_directories(*connection, *dirs, window, nullptr, merged, counters, limits));
    auto stats = tool::build_stats(Value::object(), merged, counters.events, counters.capped_long_calls);
    return qel_base::json::write_compact(tool::serialize_output(std::move(stats)));
  };
  // The reference run: one thread, and a piece size far above the 20,000 generated events, so no
  // directory is cut.
  const auto sequential = answer({.rows_in_flight = 1, .piece_rows = 1'000'000, .threads = 1});
  // Guards the comparison below, which two equally empty answers would also pass.
  EXPECT_NE(sequential.find("\"events\":"), std::string::npos);
  // With some 5,000 rows a directory on average, 700 rows a piece cut it into about seven and
  // 1,500 into about three or four. The first limits allow a single row in flight, the second far
  // more than there are rows.
  for (const auto& limits : {tool::ScheduleLimits{.rows_in_flight = 1, .piece_rows = 700, .threads = 4},
                             tool::ScheduleLimits{.rows_in_flight = 1'000'000, .piece_rows = 1'500, .threads = 3}}) {
    EXPECT_EQ(answer(limits), sequential) << limits.piece_rows << " rows a piece";
  }
}

}  // namespace
}  // namespace qel_techlog_server::testing
