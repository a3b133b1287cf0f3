// correlate_by_id over a small index: the two id kinds, exact texts, the
// period, limits, the echo, the thinned note and the refusals.
#include <gtest/gtest.h>

#include "tools/correlate_by_id.hpp"
#include "tools_query_fixture.hpp"

namespace qel_techlog_server::testing {
namespace {

// Runs correlate_by_id in process and compares its replies. Tests that expect events first write
// them with build(), then pass JSON text through call() and recognise each returned event by its
// duration, so one list of numbers checks both the selection and the oldest-first order. The
// argument refusals run with no index written, which shows they are decided before the index is
// needed. The shared events, configuration and reply checks come from QueryFixture.
class CorrelateById : public QueryFixture {
protected:
  // Goes straight to the tool function, with a context that names this test's index path. Text
  // that isn't valid JSON is reported as a test failure by json(), and the tool then gets an empty
  // Value.
  std::expected<Value, RpcError> call(std::string_view arguments) {
    return tools::correlate_by_id::correlate_by_id(context_, tool_context(),
                                                   json(arguments));
  }
};

// The value 42 is the connection id of events 1 and 5 and the session id of event 4, so a lookup
// that mixed up the two kinds would return the wrong durations.
TEST_F(CorrelateById, MatchesOneKindExactlyOldestFirst) {
  build(evening());
  struct Case {
    std::string_view arguments;
    std::vector<std::uint64_t> durations;
  };
  // Ids compare as text: 42 and 0042 are different sessions, and a leading space matches nothing.
  // The period includes `from` and excludes `to`: with the bound at 23:00:01, event 2 of that
  // second is kept as `from` but dropped as `to`. One microsecond past 23:00:04 is enough to keep
  // event 5, and a null `from` leaves the start open.
  const std::vector<Case> cases = {
      {R"({"id_kind":"connectid","id_value":"42"})", {1, 5}},
      {R"({"id_kind":"sessionid","id_value":"42"})", {4}},
      {R"({"id_kind":"sessionid","id_value":"0042"})", {3}},
      {R"({"id_kind":"sessionid","id_value":"12"})", {1, 2}},
      {R"({"id_kind":"sessionid","id_value":" 12"})", {}},
      {R"({"id_kind":"sessionid","id_value":"12","from":"2026-05-13T23:00:01"})",
       {2}},
      {R"({"id_kind":"sessionid","id_value":"12","to":"2026-05-13T23:00:01"})",
       {1}},
      {R"({"id_kind":"connectid","id_value":"42","from":null,"to":"2026-05-13T23:00:04.000001"})",
       {1, 5}},
  };
  for (const auto &c : cases) {
    auto answer = call(c.arguments);
    ASSERT_TRUE(answer) << c.arguments << ": " << answer.error().human_message;
    const auto arguments = json(c.arguments);
    EXPECT_EQ(durations(*answer), c.durations) << c.arguments;
    EXPECT_EQ(answer->at("total_matches"), c.durations.size()) << c.arguments;
    EXPECT_EQ(answer->at("returned"), c.durations.size()) << c.arguments;
    // None of the cases sends a limit, so the echo shows the default of 500.
    EXPECT_EQ(answer->at("limit"), 500);
    EXPECT_EQ(answer->at("id_kind"), arguments.at("id_kind"));
    EXPECT_EQ(answer->at("id_value"), arguments.at("id_value"));
    // The whole member set is compared. No hour was recorded as thinned, so thinned_before must be
    // absent.
    EXPECT_EQ(keys(*answer),
              (std::set<std::string>{"events", "id_kind", "id_value", "limit",
                                     "returned", "total_matches"}));
  }
}

// A file only read since the id columns were added matches on the
// property texts, with the same answers.
TEST_F(CorrelateById, AFileWithoutTheIdColumnsMatchesOnTheProperties) {
  build(evening());
  {
    // The inner block closes this connection before the calls begin. An open writer makes an index
    // busy for the query tools, as the search_events test shows.
    auto connection = indexer::schema::ensure_schema(context_, index_path(), {std::chrono::milliseconds{1}, 1});
    ASSERT_TRUE(connection);
    // Dropping both columns leaves SessionID and t:connectID in the JSON properties alone, so the
    // ids can be found nowhere else.
    ASSERT_TRUE(connection->query("ALTER TABLE techlog_events DROP COLUMN session_id"));
    ASSERT_TRUE(connection->query("ALTER TABLE techlog_events DROP COLUMN connect_id"));
  }
  for (const auto &[arguments, expected] :
       std::vector<std::pair<std::string_view, std::vector<std::uint64_t>>>{
           {R"({"id_kind":"connectid","id_value":"42"})", {1, 5}},
           {R"({"id_kind":"sessionid","id_value":"12"})", {1, 2}}}) {
    auto answer = call(arguments);
    ASSERT_TRUE(answer) << arguments << ": " << answer.error().human_message;
    EXPECT_EQ(durations(*answer), expected) << arguments;
  }
}

// Three events share each second, so time alone doesn't fix their order; the expected lists need
// the order of insertion to break the tie.
TEST_F(CorrelateById, EventsOfOneMomentComeFirstWrittenFirst) {
  build(ties());
  struct Case {
    std::string_view arguments;
    std::vector<std::uint64_t> durations;
    std::uint64_t total;
  };
  // All twelve events carry session 7 and connection 8. A limit of 2 cuts inside the first second,
  // while 4 takes its three events and one of the next. From 23:00:02 the events 7 to 12 remain,
  // so the total is 6 and the first four are 7 to 10.
  const std::vector<Case> cases = {
      {R"({"id_kind":"sessionid","id_value":"7","limit":2})", {1, 2}, 12},
      {R"({"id_kind":"connectid","id_value":"8","limit":4})", {1, 2, 3, 4}, 12},
      {R"({"id_kind":"sessionid","id_value":"7","from":"2026-05-13T23:00:02","limit":4})",
       {7, 8, 9, 10}, 6},
  };
  for (const auto &c : cases) {
    auto answer = call(c.arguments);
    ASSERT_TRUE(answer) << c.arguments << ": " << answer.error().human_message;
    EXPECT_EQ(durations(*answer), c.durations) << c.arguments;
    EXPECT_EQ(answer->at("total_matches"), c.total) << c.arguments;
  }
}

// total_matches counts what the filter found, returned counts what the list holds: 2 and 1 here.
TEST_F(CorrelateById, LimitCutsTheListButNotTheTotal) {
  build(evening());
  auto answer = call(R"({"id_kind":"connectid","id_value":"42","limit":1})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(durations(*answer), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(answer->at("total_matches"), 2);
  EXPECT_EQ(answer->at("returned"), 1);
  // A limit above the maximum isn't refused. It is lowered to 1000, and the echo gives the lowered
  // value.
  auto capped = call(R"({"id_kind":"connectid","id_value":"42","limit":5000})");
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->at("limit"), 1000);
}

// The hour recorded as thinned starts at 22:00, so the note names its end, 23:00:00. With no
// `from` the period reaches back into that hour and the note appears, even though `to` is set. A
// `from` exactly at 23:00:00 starts after it, and the note is left out.
TEST_F(CorrelateById, ThinnedNoteFollowsTheLowerBound) {
  build(evening(), {"2026-05-13 22:00:00"});
  auto unbounded = call(
      R"({"id_kind":"sessionid","id_value":"12","to":"2026-05-13T23:30:00"})");
  ASSERT_TRUE(unbounded);
  EXPECT_EQ(unbounded->at("thinned_before"), "2026-05-13T23:00:00");
  auto after = call(
      R"({"id_kind":"sessionid","id_value":"12","from":"2026-05-13T23:00:00"})");
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->contains("thinned_before"));
}

TEST_F(CorrelateById, RefusesBadArguments) {
  const std::string id_value =
      "Аргумент `id_value` обязателен (непустая string).";
  const std::string limit_negative =
      "Аргумент `limit` должен быть неотрицательным целым.";
  struct Case {
    std::string_view arguments;
    std::string message;
  };
  // The kind is case-sensitive, and the refusal repeats the value received. A missing, empty or
  // numeric id_value gets one and the same text. Equal `from` and `to` are refused. A limit of 0
  // has its own message, while -1, 2.5 and a quoted 10 share the other.
  const std::vector<Case> cases = {
      {R"({"id_value":"1"})",
       "Аргумент `id_kind` обязателен (непустая string)."},
      {R"({"id_kind":"sessionID","id_value":"1"})",
       "Аргумент `id_kind` должен быть одним из: sessionid, connectid. "
       "Получили: `sessionID`."},
      {R"({"id_kind":"sessionid"})", id_value},
      {R"({"id_kind":"sessionid","id_value":""})", id_value},
      {R"({"id_kind":"sessionid","id_value":42})", id_value},
      {R"({"id_kind":"sessionid","id_value":"1","from":"2026-05-13T23:00:00","to":"2026-05-13T23:00:00"})",
       std::string(to_after_from)},
      {R"({"id_kind":"sessionid","id_value":"1","from":1})",
       "Аргумент `from` должен быть string (ISO 8601) или null."},
      {R"({"id_kind":"sessionid","id_value":"1","limit":0})",
       "Аргумент `limit` должен быть > 0."},
      {R"({"id_kind":"sessionid","id_value":"1","limit":-1})", limit_negative},
      {R"({"id_kind":"sessionid","id_value":"1","limit":2.5})", limit_negative},
      {R"({"id_kind":"sessionid","id_value":"1","limit":"10"})",
       limit_negative},
  };
  for (const auto &c : cases)
    expect_invalid_args(call(c.arguments), c.message);
}

TEST_F(CorrelateById, NeedsInitializeAndABuiltIndex) {
  // The empty object lacks id_kind too, yet the expected message is the one about initialize, so
  // that check must come first.
  expect_invalid_args(
      tools::correlate_by_id::correlate_by_id(context_, {}, json("{}")),
      not_initialized);
  auto missing = call(R"({"id_kind":"sessionid","id_value":"1"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().qel_code, "QEL_E_INDEX_NOT_BUILT");
}

} // namespace
} // namespace qel_techlog_server::testing
