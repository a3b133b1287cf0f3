// events_around over a small index: the closed window, the filter, limits,
// the echo of the centre, the thinned note and the refusals.
#include <gtest/gtest.h>

#include "tools/events_around.hpp"
#include "tools_query_fixture.hpp"

namespace qel_techlog_server::testing {
namespace {

// Rows are told apart by their durations, so the expected lists below name both which rows came
// back and in what order.
class EventsAround : public QueryFixture {
protected:
  std::expected<Value, RpcError> call(std::string_view arguments) {
    return tools::events_around::events_around(context_, tool_context(),
                                               json(arguments));
  }
};

TEST_F(EventsAround, WindowIncludesBothEndsOldestFirst) {
  build(evening());
  struct Case {
    std::string_view arguments;
    std::vector<std::uint64_t> durations;
  };
  // A window of 1 second around 23:00:02 runs from 23:00:01 to 23:00:03. A fractional centre moves
  // both ends: 23:00:02.5 with 2 seconds runs from 23:00:00.5 to 23:00:04.5 and also takes in the
  // row of 5 us. An empty or non-string event_filter means no filter.
  const std::vector<Case> cases = {
      {R"({"center_timestamp":"2026-05-13T23:00:02","window_seconds":1})",
       {2, 3, 4}},
      {R"({"center_timestamp":"2026-05-13T23:00:02","window_seconds":1,"event_filter":"TLOCK"})",
       {2, 3}},
      {R"({"center_timestamp":"2026-05-13T23:00:02","window_seconds":1,"event_filter":""})",
       {2, 3, 4}},
      {R"({"center_timestamp":"2026-05-13T23:00:02","window_seconds":1,"event_filter":5})",
       {2, 3, 4}},
      {R"({"center_timestamp":"2026-05-13T23:00:02.5","window_seconds":2})",
       {2, 3, 4, 5}},
      {R"({"center_timestamp":"2026-05-14T02:00:02+03:00","window_seconds":1})",
       {2, 3, 4}},
      {R"({"center_timestamp":"2026-05-13T23:00:05","window_seconds":3600,"event_filter":"ATTN"})",
       {10}},
  };
  for (const auto &c : cases) {
    auto answer = call(c.arguments);
    ASSERT_TRUE(answer) << c.arguments << ": " << answer.error().human_message;
    // The arguments are parsed again so that the echo is compared with what was sent: a zoned
    // centre must come back with its zone, not converted.
    const auto arguments = json(c.arguments);
    EXPECT_EQ(durations(*answer), c.durations) << c.arguments;
    // With fewer matches than the limit, total_matches and returned are the same number; the next
    // test separates them.
    EXPECT_EQ(answer->at("total_matches"), c.durations.size()) << c.arguments;
    EXPECT_EQ(answer->at("returned"), c.durations.size()) << c.arguments;
    // No case sends a limit, so this is the default.
    EXPECT_EQ(answer->at("limit"), 100);
    EXPECT_EQ(answer->at("center_timestamp"), arguments.at("center_timestamp"));
    EXPECT_EQ(answer->at("window_seconds"), arguments.at("window_seconds"));
    // The exact set of members is checked, so thinned_before and thinned_note must be absent when
    // no hour is thinned.
    EXPECT_EQ(
        keys(*answer),
        (std::set<std::string>{"center_timestamp", "events", "limit",
                               "returned", "total_matches", "window_seconds"}));
    for (const auto &event : answer->at("events"))
      EXPECT_EQ(keys(event), event_members);
  }
}

// The cut keeps the oldest rows, not those nearest the centre, and total_matches still counts all
// six. A limit above 1000 is lowered to 1000 without an error, and the answer shows the lowered
// value.
TEST_F(EventsAround, LimitCutsTheListButNotTheTotal) {
  build(evening());
  auto answer = call(
      R"({"center_timestamp":"2026-05-13T23:00:02","window_seconds":10,"limit":2})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(durations(*answer), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(answer->at("total_matches"), 6);
  auto capped = call(
      R"({"center_timestamp":"2026-05-13T23:00:02","window_seconds":10,"limit":5000})");
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->at("limit"), 1000);
}

// Matches far outnumber the limit here, so the tool has to pick the oldest rows out of 410. With
// limit 12 the list takes 1001 to 1010 and then goes on to 1 and 2, so it must order by time
// across both groups of rows.
TEST_F(EventsAround, ManyMatchesGiveTheOldestWhereverTheyLie) {
  build(bulk_and_stragglers(false));
  struct Case {
    std::string_view arguments;
    std::vector<std::uint64_t> durations;
  };
  const std::vector<Case> cases = {
      {R"({"center_timestamp":"2026-05-13T23:10:00","window_seconds":3600,"limit":1})",
       {1001}},
      {R"({"center_timestamp":"2026-05-13T23:10:00","window_seconds":3600,"limit":3})",
       {1001, 1002, 1003}},
      {R"({"center_timestamp":"2026-05-13T23:10:00","window_seconds":3600,"event_filter":"TLOCK","limit":12})",
       {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1, 2}},
  };
  for (const auto &c : cases) {
    auto answer = call(c.arguments);
    ASSERT_TRUE(answer) << c.arguments << ": " << answer.error().human_message;
    EXPECT_EQ(durations(*answer), c.durations) << c.arguments;
    // The total is 410 with and without the TLOCK filter, so every row in the window is a TLOCK.
    EXPECT_EQ(answer->at("total_matches"), 410) << c.arguments;
  }
}

// The thinned hour ends at 23:00:00. Three seconds before 23:00:02 is 22:59:59, which still
// reaches into it; two seconds before is 23:00:00, which does not.
TEST_F(EventsAround, ThinnedNoteFollowsTheWindowStart) {
  build(evening(), {"2026-05-13 22:00:00"});
  auto reaching =
      call(R"({"center_timestamp":"2026-05-13T23:00:02","window_seconds":3})");
  ASSERT_TRUE(reaching);
  EXPECT_EQ(reaching->at("thinned_before"), "2026-05-13T23:00:00");
  EXPECT_TRUE(reaching->contains("thinned_note"));
  auto after =
      call(R"({"center_timestamp":"2026-05-13T23:00:02","window_seconds":2})");
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->contains("thinned_before"));
  EXPECT_FALSE(after->contains("thinned_note"));
}

TEST_F(EventsAround, RefusesBadArguments) {
  const std::string positive =
      "Аргумент `window_seconds` должен быть положительным целым.";
  struct Case {
    std::string_view arguments;
    std::string message;
  };
  // The centre is checked before the window: the first case also has a bad window_seconds, yet the
  // reply names the centre. Zero and 3601 are integers and fail on the range, while -5, 30.0, null
  // and a string fail earlier, on the positive integer check. Event names are case-sensitive.
  const std::vector<Case> cases = {
      {R"({"window_seconds":0})",
       "Аргумент `center_timestamp` обязателен (ISO 8601 string)."},
      {R"({"center_timestamp":"2026-05-13T23:00:02"})",
       "Аргумент `window_seconds` обязателен (integer 1..3600)."},
      {R"({"center_timestamp":"2026-05-13T23:00:02","window_seconds":0})",
       "Аргумент `window_seconds` должен быть в диапазоне 1..3600. Получили: "
       "0."},
      {R"({"center_timestamp":"2026-05-13T23:00:02","window_seconds":3601})",
       "Аргумент `window_seconds` должен быть в диапазоне 1..3600. Получили: "
       "3601."},
      {R"({"center_timestamp":"2026-05-13T23:00:02","window_seconds":30.0})",
       positive},
      {R"({"center_timestamp":"2026-05-13T23:00:02","window_seconds":-5})",
       positive},
      {R"({"center_timestamp":"2026-05-13T23:00:02","window_seconds":null})",
       positive},
      {R"({"center_timestamp":"2026-05-13T23:00:02","window_seconds":"5"})",
       positive},
      {R"({"center_timestamp":"2026-05-13T23:00:02","window_seconds":5,"event_filter":"excp"})",
       "Аргумент `event_filter` должен быть одним из: EXCP, TLOCK, CONN, SDBL, "
       "DBMSSQL, ATTN. Получили: `excp`."},
      {R"({"center_timestamp":"2026-05-13T23:00:02","window_seconds":5,"limit":0})",
       "Аргумент `limit` должен быть > 0."},
      {R"({"center_timestamp":null,"window_seconds":5})",
       "Аргумент `center_timestamp` должен быть string (ISO 8601)."},
  };
  for (const auto &c : cases)
    expect_invalid_args(call(c.arguments), c.message);
  // Arguments that are an array instead of an object read as if every member were missing.
  expect_invalid_args(
      tools::events_around::events_around(context_, tool_context(), json("[]")),
      "Аргумент `center_timestamp` обязателен (ISO 8601 string).");
}

TEST_F(EventsAround, NeedsInitializeAndABuiltIndex) {
  // Empty arguments would be refused too, so the expected text shows that the session check comes
  // first.
  expect_invalid_args(
      tools::events_around::events_around(context_, {}, json("{}")),
      not_initialized);
  // The arguments are valid and nothing was built, so the refusal can come only from opening the
  // index.
  auto missing =
      call(R"({"center_timestamp":"2026-05-13T23:00:02","window_seconds":5})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().qel_code, "QEL_E_INDEX_NOT_BUILT");
}

} // namespace
} // namespace qel_techlog_server::testing
