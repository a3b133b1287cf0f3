// aggregate_by_event over a small index: counts and durations per name,
// their order, the process prefix, the echo, the thinned note and refusals.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tools/aggregate_by_event.hpp"
#include "tools_query_fixture.hpp"

namespace qel_techlog_server::testing {
namespace {

// Tests build an index through the fixture, send JSON arguments through call() and compare the
// whole answer with rows made by entry(). A test that skips build() meets a missing index.
class AggregateByEvent : public QueryFixture {
protected:
  std::expected<Value, RpcError> call(std::string_view arguments) {
    return tools::aggregate_by_event::aggregate_by_event(
        context_, tool_context(), json(arguments));
  }
  // Both avg and p95 are doubles on either side of max, so a swapped pair still compiles; keep the
  // order count, avg, max, p95.
  static Value entry(std::string_view name, std::uint64_t count, double avg,
                     std::uint64_t max, double p95) {
    return Value{{"avg_us", avg},
                 {"count", count},
                 {"event_type", name},
                 {"max_us", max},
                 {"p95_us", p95}};
  }
};

// The two CALL rows last 10 and 20 us: the average is 15 and p95 is interpolated between them, 10
// + 0.95 * (20 - 10) = 19.5. The evening() rows lie outside this first period, so the total stays
// 2.
TEST_F(AggregateByEvent, CountsAndDurationsPerNameMostFrequentFirst) {
  auto events = evening();
  events.push_back({at(2026, 5, 13, 22, 10), "CALL", 10});
  events.push_back({at(2026, 5, 13, 22, 20), "CALL", 20});
  build(events);
  auto answer =
      call(R"({"from":"2026-05-13T22:00:00","to":"2026-05-13T23:00:00"})");
  ASSERT_TRUE(answer) << answer.error().human_message;
  EXPECT_EQ(*answer, (Value{{"aggregates",
                             Value::array({entry("CALL", 2, 15.0, 20, 19.5)})},
                            {"from", "2026-05-13T22:00:00"},
                            {"to", "2026-05-13T23:00:00"},
                            {"total_events", 2}}));
  auto evening_answer =
      call(R"({"from":"2026-05-13T23:00:00","to":"2026-05-13T23:01:00"})");
  ASSERT_TRUE(evening_answer);
  // The engine's interpolation may differ from 2.95 in the last bit.
  auto &tlock_p95 = evening_answer->at("aggregates")[0].at("p95_us");
  // Two TLOCK rows of 2 and 3 us give 2 + 0.95 * 1 = 2.95, compared with a tolerance.
  EXPECT_NEAR(tlock_p95.get<double>(), 2.95, 1e-12);
  // tlock_p95 refers into the answer, so this puts the exact literal there and the array below can
  // be compared whole.
  tlock_p95 = 2.95;
  // TLOCK leads with two rows; the names with one row each follow in alphabetical order, which
  // keeps the answer the same from call to call.
  EXPECT_EQ(evening_answer->at("aggregates"),
            Value::array({entry("TLOCK", 2, 2.5, 3, 2.95),
                          entry("ATTN", 1, 10.0, 10, 10.0),
                          entry("EXCP", 1, 1.0, 1, 1.0),
                          entry("QERR", 1, 4.0, 4, 4.0),
                          entry("SDBL", 1, 5.0, 5, 5.0)}));
  EXPECT_EQ(evening_answer->at("total_events"), 6);
}

// Filters are raw JSON text pasted into the arguments, so strings carry their own quotes. An empty
// string, null, a number and a boolean all leave the six rows unfiltered instead of being refused.
TEST_F(AggregateByEvent, ProcessPrefixSelectsProcesses) {
  build(evening());
  struct Case {
    std::string_view filter;
    std::uint64_t total;
  };
  const std::vector<Case> cases = {
      {R"("rphost")", 4}, {R"("rphost_1%")", 3}, {R"("1cv8")", 1},
      {R"("")", 6},       {"null", 6},           {"5", 6},
      {"true", 6},        {R"("nothing")", 0},
  };
  for (const auto &c : cases) {
    // Doubled braces are literal for fmt; only the last {} takes the filter.
    auto answer = call(fmt::format(
        R"({{"from":"2026-05-13T23:00:00","to":"2026-05-13T23:01:00","process_filter":{}}})",
        c.filter));
    ASSERT_TRUE(answer) << c.filter;
    EXPECT_EQ(answer->at("total_events"), c.total) << c.filter;
  }
  // No matching process is still a success, with an empty array rather than null or a missing
  // member.
  auto none = call(
      R"({"from":"2026-05-13T23:00:00","to":"2026-05-13T23:01:00","process_filter":"nothing"})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->at("aggregates"), Value::array());
}

TEST_F(AggregateByEvent, EchoesTheBoundsAndNotesThinnedHours) {
  build(evening(), {"2026-05-13 22:00:00"});
  // 01:30 at +03:00 is 22:30 UTC, inside the thinned hour, so the note appears. The bounds come
  // back as they were sent, zone included, while thinned_before is the end of that hour.
  auto zoned = call(
      R"({"from":"2026-05-14T01:30:00+03:00","to":"2026-05-14T02:01:00+03:00"})");
  ASSERT_TRUE(zoned);
  EXPECT_EQ(zoned->at("from"), "2026-05-14T01:30:00+03:00");
  EXPECT_EQ(zoned->at("to"), "2026-05-14T02:01:00+03:00");
  EXPECT_EQ(zoned->at("total_events"), 6);
  EXPECT_EQ(zoned->at("thinned_before"), "2026-05-13T23:00:00");
  EXPECT_EQ(keys(*zoned),
            (std::set<std::string>{"aggregates", "from", "thinned_before",
                                   "thinned_note", "to", "total_events"}));
  // A period that starts exactly at 23:00, the end of the thinned hour, touches no thinned rows
  // and gets no note.
  auto after =
      call(R"({"from":"2026-05-13T23:00:00","to":"2026-05-13T23:01:00"})");
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->contains("thinned_before"));
}

TEST_F(AggregateByEvent, RefusesBadArguments) {
  struct Case {
    std::string_view arguments;
    std::string message;
  };
  // A missing bound and a null one have different texts. Equal bounds are refused like reversed
  // ones, since the period must have a length.
  const std::vector<Case> cases = {
      {R"({"to":"2026-05-13T23:00:00"})",
       "Аргумент `from` обязателен (ISO 8601 string)."},
      {R"({"from":"2026-05-13T23:00:00"})",
       "Аргумент `to` обязателен (ISO 8601 string)."},
      {R"({"from":null,"to":"2026-05-13T23:00:00"})",
       "Аргумент `from` должен быть string (ISO 8601)."},
      {R"({"from":"2026-05-13T23:00:00","to":"2026-05-13T23:00:00"})",
       std::string(to_after_from)},
      {R"({"from":"2026-05-13T23:00:00","to":"2026-05-13T22:00:00"})",
       std::string(to_after_from)},
  };
  for (const auto &c : cases)
    expect_invalid_args(call(c.arguments), c.message);
}

TEST_F(AggregateByEvent, NeedsInitializeAndABuiltIndex) {
  // The arguments lack both bounds as well, so this text also shows that the session is checked
  // before the arguments.
  expect_invalid_args(
      tools::aggregate_by_event::aggregate_by_event(context_, {}, json("{}")),
      not_initialized);
  auto missing =
      call(R"({"from":"2026-05-13T22:00:00","to":"2026-05-13T23:00:00"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().qel_code, "QEL_E_INDEX_NOT_BUILT");
}

} // namespace
} // namespace qel_techlog_server::testing
