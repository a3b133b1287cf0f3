// search_events over a small index: filters, order, limits, totals, the
// event view, the thinned note and the refusals.
#include <gtest/gtest.h>

#include "tools/search_events.hpp"
#include "tools_query_fixture.hpp"

namespace qel_techlog_server::testing {
namespace {

// Runs search_events in process over the fixture's event sets and checks the filters, the order,
// the limit, the event view and the refusals. Most tests write an index with build(), send JSON
// text through call() and compare the durations in the reply, newest first. total_matches is
// checked apart from the list, because the limit shortens the list alone. The last test also
// depends on order: it needs the index first missing, then present but held by a writer.
class SearchEvents : public QueryFixture {
protected:
  std::expected<Value, RpcError> call(std::string_view arguments) {
    return tools::search_events::search_events(context_, tool_context(),
                                               json(arguments));
  }
};

TEST_F(SearchEvents, FiltersCombineNewestFirst) {
  build(evening());
  struct Case {
    std::string_view arguments;
    std::vector<std::uint64_t> durations;
  };
  // Filters combine with AND, and an unknown argument is ignored. `from` is included, `to` isn't:
  // 23:00:01 to 23:00:04 gives events 2 to 4. 02:00:01+03:00 on the 14th is 23:00:01 on the 13th.
  // An empty event_type or process_name, or a numeric session_id, filters nothing. process_name
  // matches from the start of the name, so rphost finds rphost_14184, rphostX and rphost_1, and a
  // closing % is accepted. Both duration bounds are included, so 5 to 5 finds event 5.
  const std::vector<Case> cases = {
      {R"({})", {10, 5, 4, 3, 2, 1}},
      {R"({"from":"2026-05-13T23:00:01","to":"2026-05-13T23:00:04"})",
       {4, 3, 2}},
      {R"({"from":"2026-05-14T02:00:01+03:00","to":"2026-05-13T23:00:01.000001"})",
       {2}},
      {R"({"event_type":"TLOCK"})", {3, 2}},
      {R"({"event_type":""})", {10, 5, 4, 3, 2, 1}},
      {R"({"session_id":"12"})", {2, 1}},
      {R"({"session_id":"42"})", {4}},
      {R"({"session_id":12})", {10, 5, 4, 3, 2, 1}},
      {R"({"process_name":"rphost"})", {5, 3, 2, 1}},
      {R"({"process_name":"rphost_1%"})", {5, 2, 1}},
      {R"({"process_name":""})", {10, 5, 4, 3, 2, 1}},
      {R"({"process_name":"rphost_99"})", {}},
      {R"({"process_name":"rphost_1","from":"2026-05-13T23:00:02"})", {5}},
      {R"({"process_name":"rphost_14","to":"2026-05-13T23:00:02"})", {2, 1}},
      {R"({"process_name":"rphost_14","from":"2026-05-13T23:00:02"})", {}},
      {R"({"duration_us_min":5,"duration_us_max":5})", {5}},
      {R"({"duration_us_min":3})", {10, 5, 4, 3}},
      {R"({"duration_us_max":2,"duration_us_min":null})", {2, 1}},
      {R"({"event_type":"TLOCK","session_id":"12","process_name":"rphost_14","unknown":1})",
       {2}},
  };
  for (const auto &c : cases) {
    auto answer = call(c.arguments);
    ASSERT_TRUE(answer) << c.arguments << ": " << answer.error().human_message;
    EXPECT_EQ(durations(*answer), c.durations) << c.arguments;
    // Six events fit well inside the default limit of 100, so the total and the returned count
    // both equal the length of the list.
    EXPECT_EQ(answer->at("total_matches"), c.durations.size()) << c.arguments;
    EXPECT_EQ(answer->at("returned"), c.durations.size()) << c.arguments;
    EXPECT_EQ(answer->at("limit"), 100) << c.arguments;
    EXPECT_EQ(keys(*answer),
              (std::set<std::string>{"events", "limit", "returned",
                                     "total_matches"}));
  }
}

TEST_F(SearchEvents, LimitCutsTheListButNotTheTotal) {
  build(evening());
  auto two = call(R"({"limit":2})");
  ASSERT_TRUE(two);
  EXPECT_EQ(durations(*two), (std::vector<std::uint64_t>{10, 5}));
  EXPECT_EQ(two->at("total_matches"), 6);
  EXPECT_EQ(two->at("returned"), 2);
  EXPECT_EQ(two->at("limit"), 2);
  // 5000 is lowered to 1000 and echoed that way, while `returned` stays at the six events that
  // exist.
  auto many = call(R"({"limit":5000})");
  ASSERT_TRUE(many);
  EXPECT_EQ(many->at("limit"), 1000);
  EXPECT_EQ(many->at("returned"), 6);
}

// The mirror of the correlate_by_id order: within one second the event inserted last comes first.
TEST_F(SearchEvents, EventsOfOneMomentComeLastWrittenFirst) {
  build(ties());
  struct Case {
    std::string_view arguments;
    std::vector<std::uint64_t> durations;
  };
  // With a limit of 1, event 12 must win over 10 and 11 of the same second. `to` at 23:00:02
  // leaves events 1 to 6, and the newest four are 6, 5, 4 from one second and 3 from the second
  // before. 8 is the connection id of these events, so as a session it finds nothing.
  const std::vector<Case> cases = {
      {R"({"limit":1})", {12}},
      {R"({"limit":5})", {12, 11, 10, 9, 8}},
      {R"({"session_id":"7","limit":4})", {12, 11, 10, 9}},
      {R"({"to":"2026-05-13T23:00:02","limit":4})", {6, 5, 4, 3}},
      {R"({})", {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {R"({"session_id":"8"})", {}},
  };
  for (const auto &c : cases) {
    auto answer = call(c.arguments);
    ASSERT_TRUE(answer) << c.arguments << ": " << answer.error().human_message;
    EXPECT_EQ(durations(*answer), c.durations) << c.arguments;
  }
}

TEST_F(SearchEvents, ManyMatchesGiveTheNewestWhereverTheyLie) {
  // The 400 bulk events share the first second and the ten stragglers come later, so the newest
  // matches lie far from where most matches are.
  build(bulk_and_stragglers(true));
  struct Case {
    std::string_view arguments;
    std::vector<std::uint64_t> durations;
    std::uint64_t total;
  };
  // The total is 400 + 10 = 410 whatever the limit. A limit of 12 takes all ten stragglers and
  // then 400 and 399 from the bulk. `to` at 23:00:01 cuts off the stragglers, the first of which
  // is at 23:01:40, and leaves 400. A minimum of 1009 matches 1009 and 1010, so the total is 2
  // though one is listed.
  const std::vector<Case> cases = {
      {R"({"event_type":"TLOCK","limit":1})", {1010}, 410},
      {R"({"event_type":"TLOCK","limit":3})", {1010, 1009, 1008}, 410},
      {R"({"event_type":"TLOCK","limit":12})",
       {1010, 1009, 1008, 1007, 1006, 1005, 1004, 1003, 1002, 1001, 400, 399},
       410},
      {R"({"event_type":"TLOCK","to":"2026-05-13T23:00:01","limit":3})",
       {400, 399, 398},
       400},
      {R"({"duration_us_min":1009,"limit":1})", {1010}, 2},
  };
  for (const auto &c : cases) {
    auto answer = call(c.arguments);
    ASSERT_TRUE(answer) << c.arguments << ": " << answer.error().human_message;
    EXPECT_EQ(durations(*answer), c.durations) << c.arguments;
    EXPECT_EQ(answer->at("total_matches"), c.total) << c.arguments;
  }
  auto all = call(R"({"event_type":"TLOCK","limit":1000})");
  ASSERT_TRUE(all);
  const auto listed = durations(*all);
  // Asserted first, because the index below needs at least eleven entries. The ten stragglers fill
  // positions 0 to 9, so position 10 holds the last bulk event written, 400, and the list ends
  // with the first, 1.
  ASSERT_EQ(listed.size(), 410U);
  EXPECT_EQ(listed[10], 400U);
  EXPECT_EQ(listed.back(), 1U);
}

TEST_F(SearchEvents, EventsCarryTheirView) {
  build(evening());
  auto answer = call(R"({"duration_us_max":1})");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->at("events").size(), 1U);
  // Event 1 is the sole one with a duration of at most 1. The whole view is compared: the infobase
  // has lost its guid suffix, the time is written with six decimals, and properties the event
  // lacks come out as null.
  EXPECT_EQ(answer->at("events")[0],
            (Value{{"application_name", nullptr},
                   {"client_computer_name", "pc1"},
                   {"connect_string", nullptr},
                   {"connectid", "42"},
                   {"context", nullptr},
                   {"datetime", "2026-05-13T23:00:00.000000"},
                   {"descr", "boom"},
                   {"duration_us", 1},
                   {"event_name", "EXCP"},
                   {"func", nullptr},
                   {"infobase", "Trade"},
                   {"level", "INFO"},
                   {"log_file", "26051323.log"},
                   {"process_dir", "rphost_14184"},
                   {"sessionid", "12"},
                   {"sql", nullptr},
                   {"stack", nullptr},
                   {"user_name", "ivan"}}));
  auto sdbl = call(R"({"event_type":"SDBL"})");
  ASSERT_TRUE(sdbl);
  const auto &view = sdbl->at("events")[0];
  EXPECT_EQ(keys(view), event_members);
  // An empty UserName is kept and wins over the filled Usr, whereas an empty ClientComputerName
  // turns into null. This event has no process name property, so its infobase is null as well.
  EXPECT_EQ(view.at("user_name"), "");
  EXPECT_EQ(view.at("client_computer_name"), nullptr);
  EXPECT_EQ(view.at("infobase"), nullptr);
  // This process name is a bare Trade with no guid after it, and no infobase is derived from it.
  auto attn = call(R"({"event_type":"ATTN"})");
  ASSERT_TRUE(attn);
  EXPECT_EQ(attn->at("events")[0].at("infobase"), nullptr);
}

TEST_F(SearchEvents, ThinnedNoteFollowsTheLowerBound) {
  build(evening(), {"2026-05-13 22:00:00"});
  struct Case {
    std::string_view arguments;
    bool noted;
  };
  // The thinned hour runs from 22:00 to 23:00. The note depends on `from` alone: an open start or
  // 22:30 reaches into that hour, 23:00:00 doesn't. A `to` of 22:30 doesn't suppress it, although
  // no event lies before that time.
  const std::vector<Case> cases = {
      {R"({})", true},
      {R"({"to":"2026-05-13T22:30:00"})", true},
      {R"({"from":"2026-05-13T22:30:00"})", true},
      {R"({"from":"2026-05-13T23:00:00"})", false},
  };
  for (const auto &c : cases) {
    auto answer = call(c.arguments);
    ASSERT_TRUE(answer) << c.arguments;
    EXPECT_EQ(answer->contains("thinned_before"), c.noted) << c.arguments;
    EXPECT_EQ(answer->contains("thinned_note"), c.noted) << c.arguments;
    // The member is missing from the other replies, so its value is read just where the note is
    // due.
    if (c.noted) {
      EXPECT_EQ(answer->at("thinned_before"), "2026-05-13T23:00:00");
    }
  }
}

TEST_F(SearchEvents, RefusesBadArgumentsBeforeOpeningTheIndex) {
  const std::string limit_negative =
      "Аргумент `limit` должен быть неотрицательным целым.";
  struct Case {
    std::string_view arguments;
    std::string message;
  };
  // Equal bounds are refused like reversed ones, since `to` is excluded and the period would be
  // empty. QERR occurs among the sample events but isn't an accepted event_type. The case with
  // both a bad `from` and a limit of 0 expects the message about `from`, which fixes the order of
  // the two checks; it also shows that a date without a time isn't enough.
  const std::vector<Case> cases = {
      {R"({"from":"2026-05-13T23:00:00","to":"2026-05-13T23:00:00"})",
       std::string(to_after_from)},
      {R"({"from":"2026-05-13T23:00:01","to":"2026-05-13T23:00:00"})",
       std::string(to_after_from)},
      {R"({"duration_us_min":10,"duration_us_max":5})",
       "`duration_us_min` не может быть больше `duration_us_max`."},
      {R"({"duration_us_min":-1})", "Аргумент `duration_us_min` должен быть "
                                    "неотрицательным целым или null."},
      {R"({"duration_us_max":"5"})", "Аргумент `duration_us_max` должен быть "
                                     "неотрицательным целым или null."},
      {R"({"duration_us_max":1.5})", "Аргумент `duration_us_max` должен быть "
                                     "неотрицательным целым или null."},
      {R"({"event_type":"QERR"})",
       "Аргумент `event_type` должен быть одним из: EXCP, TLOCK, CONN, SDBL, "
       "DBMSSQL, ATTN. Получили: `QERR`."},
      {R"({"limit":0})", "Аргумент `limit` должен быть > 0."},
      {R"({"limit":-1})", limit_negative},
      {R"({"from":"2026-05-13","limit":0})",
       "`from` не парсится как ISO 8601 timestamp (получили `2026-05-13`). "
       "Примеры: `2026-05-13T23:00:00`, "
       "`2026-05-13T23:00:00.123`, `2026-05-13T23:00:00+03:00`."},
      {R"({"to":7})", "Аргумент `to` должен быть string (ISO 8601) или null."},
  };
  for (const auto &c : cases)
    expect_invalid_args(call(c.arguments), c.message);
  // No test step has written an index, so a file here would mean that a refused call had created
  // one.
  EXPECT_FALSE(std::filesystem::exists(index_path()));
}

TEST_F(SearchEvents, NeedsInitializeAndABuiltIndex) {
  expect_invalid_args(
      tools::search_events::search_events(context_, {}, json("{}")),
      not_initialized);
  // Has to come before build(), while there is still no index file.
  auto missing = call("{}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().qel_code, "QEL_E_INDEX_NOT_BUILT");
  build(evening());
  // build() has closed its own connection, so a second one is opened and kept in scope. While it
  // lives, the tool must report a busy index instead of a missing one.
  auto writer = indexer::schema::ensure_schema(
      context_, index_path(), {std::chrono::milliseconds{1}, 1});
  ASSERT_TRUE(writer);
  auto busy = call("{}");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().qel_code, "QEL_E_INDEX_BUSY");
}

} // namespace
} // namespace qel_techlog_server::testing
