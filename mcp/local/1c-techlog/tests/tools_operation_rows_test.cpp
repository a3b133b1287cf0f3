// The rows query of aggregate_by_operation: which records it takes, how
// their values are read, and the sharing of texts and property records.
#include <gtest/gtest.h>

#include <limits>

#include "qel_base/time.hpp"
#include "tools/aggregate_by_operation_rows.hpp"
#include "tools/query_index.hpp"
#include "tools/query_stream.hpp"
#include "tools_operation_fixture.hpp"

namespace qel_techlog_server::testing {
namespace {

namespace rows = tools::aggregate_by_operation;
using grouping::operations::OperationEventKind;

// Microseconds of 2026-05-13 at the given second of 22:00.
std::int64_t at_second(int second) {
  // 22:00 is 79,200 seconds into the day; second 3600 therefore gives 23:00:00, the default upper
  // bound of read().
  return (qel_base::time::days_from_civil({2026, 5, 13}) * 86'400 + 22 * 3600 + second) * 1'000'000;
}

class OperationRows : public OperationFixture {
 protected:
  // Opens the index as the tool does and reads the rows ending from lower up to, but not
  // including, upper.
  rows::InputRows read(const rows::OperationRowFilter& filter, std::int64_t lower = at_second(0),
                       std::int64_t upper = at_second(3600)) {
    auto connection = tools::query::open_index(context_, (tool_context(), config_));
    EXPECT_TRUE(connection);
    // EXPECT does not stop the test, so an unopened index gives no rows, and the caller's size
    // check fails instead of a dereference.
    if (!connection) return {};
    rows::OperationInput input;
    auto read = rows::read_rows(*connection, lower, upper, filter, input);
    EXPECT_TRUE(read) << (read ? "" : read.error().human_message);
    // The input ends with this function while the tests go on reading props, so the rows handed
    // out must bring their texts and records with them.
    return std::move(input).take_rows();
  }
};

TEST_F(OperationRows, TakesTheGroupingsEventsWithAConnection) {
  const std::string long_context(200, 'x');
  // Three of the seven rows qualify: the first, the DBPOSTGRS one and the Context one. EXCP is not
  // an event of the grouping, the TLOCK has a session but no t:clientID, the next call lies in
  // another directory, and the last ends exactly at the excluded upper bound.
  build_rows({
      {.datetime = "2026-05-13 22:00:00", .duration_us = 5, .props = {{"t:clientID", "1"}, {"Context", long_context}},
       .level = " 3 "},
      {.datetime = "2026-05-13 22:00:01", .event_name = "DBPOSTGRS", .duration_us = std::uint64_t{1} << 63,
       .props = {{"t:clientID", "1"}}, .level = "-1"},
      {.datetime = "2026-05-13 22:00:02", .event_name = "EXCP", .props = {{"t:clientID", "1"}}},
      {.datetime = "2026-05-13 22:00:03", .event_name = "TLOCK", .props = {{"SessionID", "1"}}},
      {.datetime = "2026-05-13 22:00:04", .event_name = "Context", .props = {{"t:clientID", "1"}}, .level = "+2"},
      {.datetime = "2026-05-13 22:00:05", .props = {{"t:clientID", "1"}}, .process_dir = "rphost_2"},
      {.datetime = "2026-05-13 23:00:00", .props = {{"t:clientID", "1"}}},
  });
  const auto input = read({.process_dir = "rphost_1"});
  const auto& taken = input.rows;
  ASSERT_EQ(taken.size(), 3U);
  EXPECT_EQ(taken[0].kind, OperationEventKind::CALL);
  EXPECT_EQ(taken[0].end_us, at_second(0));
  EXPECT_EQ(taken[0].duration_us, 5);
  // Levels are stored as text: blanks around the number and a plus sign are accepted, while "-1"
  // reads as 0.
  EXPECT_EQ(taken[0].level, 3U);
  EXPECT_EQ(*taken[0].props->context, long_context);
  EXPECT_EQ(*taken[0].props->process_dir, "rphost_1");
  EXPECT_EQ(taken[1].kind, OperationEventKind::DBMS);
  // 2^63 is one more than a signed 64-bit integer holds, so the duration is capped at the maximum
  // instead of turning negative.
  EXPECT_EQ(taken[1].duration_us, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(taken[1].level, 0U);
  EXPECT_EQ(taken[2].kind, OperationEventKind::Context);
  EXPECT_EQ(taken[2].level, 2U);
  // The event is named Context but has no Context property, and an absent property tests false.
  EXPECT_FALSE(taken[2].props->context);
}

TEST_F(OperationRows, EqualTextsAndPropertiesAreShared) {
  const std::map<std::string, std::string> props = {
      {"t:clientID", "1"}, {"Usr", "ping"}, {"Method", "ping"}, {"Sdbl", "SELECT FROM Document1 T1"}};
  build_rows({{.datetime = "2026-05-13 22:00:00", .props = props},
              {.datetime = "2026-05-13 22:00:01", .event_name = "SDBL", .props = props},
              {.datetime = "2026-05-13 22:00:02", .props = {{"t:clientID", "1"}, {"Usr", "ping"}}},
              {.datetime = "2026-05-13 22:00:03", .props = props}});
  auto input = read({.process_dir = "rphost_1"});
  auto& taken = input.rows;
  ASSERT_EQ(taken.size(), 4U);
  // Sorted by end time, so taken[i] is the row written at second i.
  std::ranges::sort(taken, {}, &grouping::operations::OperationEvent::end_us);
  // Compared without a dereference: rows 0, 1 and 3 share one property record, even though row 1
  // is an SDBL event and row 2, with fewer properties, comes between.
  EXPECT_EQ(taken[0].props, taken[1].props);
  EXPECT_EQ(taken[0].props, taken[3].props);
  EXPECT_NE(taken[0].props, taken[2].props);
  // Texts are shared by content, whichever property they belong to: Usr and Method are both
  // "ping". Row 2 has a record of its own and still shares that text.
  EXPECT_EQ(taken[0].props->usr, taken[0].props->method);
  EXPECT_EQ(taken[0].props->usr, taken[2].props->usr);
  EXPECT_EQ(*taken[0].props->sdbl, "SELECT FROM Document1 T1");
}

// A connection's rows keep their own texts and record whatever rows of
// another connection come between them, and a changed text is taken.
TEST_F(OperationRows, InterleavedConnectionsKeepTheirOwnRecords) {
  // Usr follows from the client, so client 2 has user "u2", and a record mixed up between
  // connections would show.
  const auto of = [](std::string client, std::string context) {
    return std::map<std::string, std::string>{{"t:clientID", client}, {"Usr", "u" + client}, {"Context", context}};
  };
  build_rows({{.datetime = "2026-05-13 22:00:00", .props = of("1", "a")},
              {.datetime = "2026-05-13 22:00:01", .props = of("2", "a")},
              {.datetime = "2026-05-13 22:00:02", .props = of("1", "a")},
              {.datetime = "2026-05-13 22:00:03", .props = of("2", "b")},
              {.datetime = "2026-05-13 22:00:04", .props = {{"t:clientID", "1"}}},
              {.datetime = "2026-05-13 22:00:05", .props = of("1", "b")}});
  auto input = read({.process_dir = "rphost_1"});
  auto& taken = input.rows;
  ASSERT_EQ(taken.size(), 6U);
  std::ranges::sort(taken, {}, &grouping::operations::OperationEvent::end_us);
  // Connection 1 finds its record again after a row of connection 2. The two records differ, yet
  // both point to the one text "a".
  EXPECT_EQ(taken[0].props, taken[2].props);
  EXPECT_NE(taken[0].props, taken[1].props);
  EXPECT_EQ(taken[0].props->context, taken[1].props->context);
  EXPECT_EQ(*taken[3].props->context, "b");
  EXPECT_EQ(*taken[3].props->usr, "u2");
  // A row with nothing but its client must not inherit the context and user of the earlier rows of
  // connection 1.
  EXPECT_FALSE(taken[4].props->context);
  EXPECT_FALSE(taken[4].props->usr);
  // Connection 1 takes the new context with its own user, and shares the text "b" that connection
  // 2 brought in at second 3.
  EXPECT_EQ(*taken[5].props->context, "b");
  EXPECT_EQ(*taken[5].props->usr, "u1");
  EXPECT_EQ(taken[5].props->context, taken[3].props->context);
}

TEST_F(OperationRows, BoundsAndClientFilter) {
  build_rows({{.datetime = "2026-05-13 22:00:00", .props = {{"t:clientID", "1"}}},
              {.datetime = "2026-05-13 22:00:01", .props = {{"t:clientID", "2"}}},
              {.datetime = "2026-05-13 22:00:01.999999", .props = {{"t:clientID", "1"}}},
              {.datetime = "2026-05-13 22:00:02", .props = {{"t:clientID", "1"}}}});
  // The lower bound is included and the upper is not: 22:00:00, 22:00:01 and 22:00:01.999999 are
  // taken, 22:00:02 is not.
  EXPECT_EQ(read({.process_dir = "rphost_1"}, at_second(0), at_second(2)).rows.size(), 3U);
  const auto first_client = read({.process_dir = "rphost_1", .client = "1"}, at_second(0), at_second(2));
  ASSERT_EQ(first_client.rows.size(), 2U);
  EXPECT_EQ(*first_client.rows[1].props->client_id, "1");
  // The filter is matched as one plain value, quotes included. No row has such a client, whereas
  // read as part of the SQL it would match them all.
  EXPECT_TRUE(read({.process_dir = "rphost_1", .client = "1' OR '1'='1"}).rows.empty());
}

TEST_F(OperationRows, ColumnsOfTheWrongKindAreRefused) {
  // The index may be empty, as the query below selects constants; it just has to exist to be
  // opened.
  build_rows({});
  auto connection = tools::query::open_index(context_, (tool_context(), config_));
  ASSERT_TRUE(connection);
  // One column for each case: a text, a number, a null and a text of 40 characters. DuckDB stores
  // strings of up to 12 bytes inline and longer ones behind a pointer, so both layouts are read.
  auto statement = tools::query::StreamStatement::prepare(
      *connection, "SELECT 'short' AS a, 5::UBIGINT AS b, NULL::VARCHAR AS c, repeat('long', 10) AS d");
  ASSERT_TRUE(statement);
  auto stream = statement->execute();
  ASSERT_TRUE(stream);
  auto batch = stream->next();
  // The outer result tells an error, the inner one the end of the rows, so both are checked before
  // the batch is used.
  ASSERT_TRUE(batch && *batch);
  const auto& columns = **batch;

  // Columns count from 0, so 1 is the number b; asking for it as text gives an error rather than a
  // misread value.
  const auto wrong_kind = rows::text_column(columns, 1);
  ASSERT_FALSE(wrong_kind);
  EXPECT_EQ(wrong_kind.error().code, -32603);
  EXPECT_EQ(wrong_kind.error().qel_code, "QEL_E_INTERNAL");
  EXPECT_EQ(wrong_kind.error().human_message, "aggregate_by_operation: столбец выборки #1 не того вида");
  // Index 4 is one past the last of the four columns and is refused with the same message.
  const auto missing = rows::column_at(columns, 4);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().human_message, "aggregate_by_operation: столбец выборки #4 не того вида");

  const auto text = [&](std::uint64_t index) {
    const auto column = rows::text_column(columns, index);
    EXPECT_TRUE(column);
    return rows::text_at(*column, 0);
  };
  EXPECT_EQ(text(0), "short");
  // A null is reported as no value, distinct from an empty text.
  EXPECT_EQ(text(2), std::nullopt);
  EXPECT_EQ(text(3), "longlonglonglonglonglonglonglonglonglong");
  auto end = stream->next();
  // Reaching the end is a success without a batch, not an error.
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

}  // namespace
}  // namespace qel_techlog_server::testing
