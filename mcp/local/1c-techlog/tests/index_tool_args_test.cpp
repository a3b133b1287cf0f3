// The argument rules of `index_techlog`.
#include <gtest/gtest.h>

#include "indexer_fixture.hpp"
#include "qel_base/json.hpp"
#include "tools/index_techlog_args.hpp"

namespace qel_techlog_server {
namespace {

using namespace std::chrono_literals;
using indexer::testing::at;
using main::Workload;
using tools::index_techlog::parse_index_args;
using tools::index_techlog::parse_time_arg;

// The parse result is dereferenced without a check, so the text passed in must be valid JSON; the
// tests vary only the meaning of the arguments, not the syntax.
jsonrpc::Value json(std::string_view text) { return *qel_base::json::parse(text); }

// `offset` is how far the server's clock is ahead of UTC. A text with a zone is first brought to
// UTC and then moved by it: 10:00-05:00 is 15:00 UTC, which a server at -5 h sees as 10:00 again.
TEST(IndexToolArgs, TimesWithAZoneAreSeenOnTheLocalClock) {
  const struct {
    std::string text;
    std::chrono::seconds offset;
    format::timestamp::LocalDateTime expected;
  } cases[] = {
      {"2025-01-31T10:00:00", 0s, at(2025, 1, 31, 10)},
      {"2025-01-31T10:00:00Z", 0s, at(2025, 1, 31, 10)},
      {"2025-01-31T13:00:00+03:00", 0s, at(2025, 1, 31, 10)},
      {"2025-01-31t10:00:00z", 0s, at(2025, 1, 31, 10)},
      // A server three hours east sees 10:00 UTC as its 13:00; a zone-less
      // text is its own wall clock already.
      {"2025-01-31T10:00:00Z", 3h, at(2025, 1, 31, 13)},
      {"2025-01-31T10:00:00-05:00", -5h, at(2025, 1, 31, 10)},
      {"2025-01-31T10:00:00", 3h, at(2025, 1, 31, 10)},
  };
  for (const auto& c : cases) {
    // The fixed offset stands in for the machine's own time zone, so the expected values hold
    // wherever the test runs.
    auto parsed = parse_time_arg(json(R"({"from":")" + c.text + "\"}"), "from", format::timestamp::fixed_offset(c.offset));
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(IndexToolArgs, YearsOneToNineThousandNineHundredNinetyNineAreAccepted) {
  // Moments outside the years the records can have are not refused but moved to one of these two
  // bounds: year 1 and year 1600 become the lower one, years 2262 and 9999 the upper one. A moment
  // between them, such as 2024-05-21T13:00:00, is kept as given.
  const auto before_records = at(1999, 12, 31, 0);
  const auto after_records = at(2100, 1, 2, 0);
  const struct {
    std::string args;
    std::optional<format::timestamp::LocalDateTime> from, to, prune_before;
  } cases[] = {
      {R"({"from":"0001-01-01T00:00:00","to":"9999-12-31T23:59:59"})", before_records, after_records, std::nullopt},
      {R"({"to":"9999-12-31T23:59:59Z","prune_before":"1600-01-01T00:00:00+03:00"})", std::nullopt, after_records,
       before_records},
      // Two bounds beyond the records' years still make a window.
      {R"({"from":"0001-01-01T00:00:00","to":"0002-01-01T00:00:00"})", before_records, before_records, std::nullopt},
      {R"({"from":"2024-05-21T13:00:00","to":"2262-04-12T00:00:00"})", at(2024, 5, 21, 13), after_records,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // With the clock at +3 h, `9999-12-31T23:59:59Z` falls in year 10000 of local time. It has to
    // be accepted all the same and end up at the upper bound.
    auto parsed = parse_index_args(json(c.args), Workload::Background, format::timestamp::fixed_offset(3h));
    ASSERT_TRUE(parsed) << c.args << ": " << parsed.error().human_message;
    EXPECT_EQ(parsed->from, c.from) << c.args;
    EXPECT_EQ(parsed->to, c.to) << c.args;
    EXPECT_EQ(parsed->prune_before, c.prune_before) << c.args;
  }
  // Both moments would be moved to the same lower bound, yet the pair is refused. The order is
  // therefore judged on the moments as given, which is also why years 1 and 2 in the right order
  // pass above with equal results.
  auto reversed = parse_index_args(json(R"({"from":"0002-01-01T00:00:00","to":"0001-01-01T00:00:00"})"),
                                   Workload::Background, format::timestamp::fixed_offset(0s));
  ASSERT_FALSE(reversed);
  EXPECT_EQ(reversed.error().human_message, "index_techlog: `to` должен быть позже `from`.");
}

// The messages are compared word for word, including the echoed input. Fractions of a second, a
// date without a time and a day missing from the calendar are all refused, `1.0` does not count as
// an integer, and equal bounds are refused like reversed ones.
TEST(IndexToolArgs, RefusedArgumentsNameTheMemberAndTheRule) {
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {R"({"from":"2025-01-31T10:00:00.5"})",
       "index_techlog: `from` не парсится как ISO 8601 timestamp (получили `2025-01-31T10:00:00.5`)."},
      {R"({"to":"2025-01-31"})", "index_techlog: `to` не парсится как ISO 8601 timestamp (получили `2025-01-31`)."},
      {R"({"thin_before":"2025-02-30T10:00:00"})",
       "index_techlog: `thin_before` не парсится как ISO 8601 timestamp (получили `2025-02-30T10:00:00`)."},
      {R"({"prune_before":5})", "index_techlog: `prune_before` должен быть ISO 8601 string или null."},
      {R"({"max_bytes":1.0})", "index_techlog: `max_bytes` должен быть целым числом ≥ 0 или null."},
      {R"({"max_bytes":-1})", "index_techlog: `max_bytes` должен быть целым числом ≥ 0 или null."},
      {R"({"max_bytes":"100"})", "index_techlog: `max_bytes` должен быть целым числом ≥ 0 или null."},
      {R"({"prune_budget_s":{}})", "index_techlog: `prune_budget_s` должен быть целым числом ≥ 0 или null."},
      {R"({"newest_first":1})", "index_techlog: `newest_first` должен быть boolean или null."},
      {R"({"process_filter":["a"]})", "index_techlog: process_filter должен быть string или null."},
      {R"({"from":"2025-01-31T10:00:00","to":"2025-01-31T10:00:00"})", "index_techlog: `to` должен быть позже `from`."},
      {"[]", "index_techlog: arguments должен быть object."},
  };
  for (const auto& c : cases) {
    // Background work may use every argument in the table, so a refusal here can come only from
    // the argument's own type, format or order rule.
    auto parsed = parse_index_args(json(c.args), Workload::Background, format::timestamp::fixed_offset(0s));
    ASSERT_FALSE(parsed) << c.args;
    // -32602 is the JSON-RPC code for invalid params; the finer reason is carried by the message
    // alone.
    EXPECT_EQ(parsed.error().code, -32602);
    EXPECT_EQ(parsed.error().qel_code, "QEL_E_INVALID_ARGS");
    EXPECT_EQ(parsed.error().human_message, c.message) << c.args;
  }
}

// One text serves every housekeeping argument: it lists them all instead of naming the one that
// was passed.
constexpr std::string_view refusal =
    "index_techlog: `prune_before`, `thin_before`, `max_bytes`, `min_free_bytes`, `max_read_bytes`, "
    "`max_read_bytes_per_sec`, `load_guard` и `compact_requested` доступны только фоновому исполнителю "
    "(QEL_MCP_WORKLOAD=background); из разговора уборка индекса не зовётся";

// Each argument set must pass in background work, so a refusal in conversation is due to the
// workload alone. Null and `"compact_requested":false` ask for nothing and pass in both. A zero is
// still a given value, so `max_bytes` and `max_read_bytes_per_sec` set to 0 are refused.
// `prune_budget_s` alone is not housekeeping.
TEST(IndexToolArgs, HousekeepingOnlyInBackgroundWork) {
  const struct {
    std::string args;
    bool refused_in_conversation;
  } cases[] = {
      {R"({"from":"2025-01-31T10:00:00","to":"2025-01-31T11:00:00","process_filter":"rphost_*"})", false},
      {R"({"newest_first":true,"heavy_allowed":false,"prune_budget_s":30})", false},
      {R"({"compact_requested":false,"load_guard":null,"max_bytes":null})", false},
      {R"({"max_bytes":0})", true},
      {R"({"thin_before":"2025-01-31T10:00:00"})", true},
      {R"({"prune_before":"2025-01-31T10:00:00"})", true},
      {R"({"min_free_bytes":1})", true},
      {R"({"max_read_bytes":1})", true},
      {R"({"max_read_bytes_per_sec":0})", true},
      {R"({"compact_requested":true})", true},
      {R"({"load_guard":{"cpu_percent":1,"disk_busy_percent":1,"disk_queue":1,"check_every_ms":100,"busy_stop_ms":0}})",
       true},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(parse_index_args(json(c.args), Workload::Background, format::timestamp::fixed_offset(0s))) << c.args;
    auto conversation = parse_index_args(json(c.args), Workload::Conversation, format::timestamp::fixed_offset(0s));
    EXPECT_EQ(!conversation, c.refused_in_conversation) << c.args;
    if (!conversation) {
      EXPECT_EQ(conversation.error().human_message, refusal);
    }
  }
}

// This input breaks two rules at once, a string for a number and a housekeeping argument in
// conversation; the caller must hear about the type first.
TEST(IndexToolArgs, TypeErrorsComeBeforeTheWorkloadRefusal) {
  auto parsed = parse_index_args(json(R"({"max_bytes":"big"})"), Workload::Conversation, format::timestamp::fixed_offset(0s));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().human_message, "index_techlog: `max_bytes` должен быть целым числом ≥ 0 или null.");
}

TEST(IndexToolArgs, DefaultsAndValues) {
  auto parsed = parse_index_args(json(R"({"to":"2025-01-31T10:00:00","prune_budget_s":7,"max_bytes":0})"),
                                 Workload::Background, format::timestamp::fixed_offset(0s));
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->from);
  EXPECT_EQ(parsed->to, at(2025, 1, 31, 10));
  EXPECT_EQ(parsed->prune_budget_s, 7s);
  // Zero has to stay a set limit and not turn into an absent one: an empty optional would compare
  // unequal to 0.
  EXPECT_EQ(parsed->max_bytes, 0U);
  EXPECT_TRUE(parsed->heavy_allowed);
  EXPECT_FALSE(parsed->newest_first);
  EXPECT_FALSE(parsed->compact_requested);
  EXPECT_FALSE(parsed->load_guard);
}

}  // namespace
}  // namespace qel_techlog_server
