// The answer of aggregate_by_operation built from grouped runs: operations
// per infobase, their order, counts and users, the time texts and the
// written member order.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "qel_base/json.hpp"
#include "qel_base/time.hpp"
#include "tools/aggregate_by_operation_answer.hpp"
#include "tools/aggregate_by_operation_time.hpp"

namespace qel_techlog_server::tools::aggregate_by_operation {
namespace {

namespace ops = grouping::operations;
using ops::SharedText;

// Every call makes a new pointer, so equal names in different runs share no storage and must be
// grouped by their content.
SharedText text(std::string_view value) { return std::make_shared<const std::string>(value); }

// 2024-03-05T14:07:09 plus `micros`.
std::int64_t moment(std::int64_t micros = 0) {
  // Days since the epoch times 86,400, plus 50,829 seconds for 14:07:09, all scaled to
  // microseconds.
  return (qel_base::time::days_from_civil({2024, 3, 5}) * 86'400 + 14 * 3600 + 7 * 60 + 9) * 1'000'000 + micros;
}

// Designated initialisers must follow the declaration order, so moving a field here breaks the
// calls that name several. Left alone, the fields describe a 1000 µs run without user or
// extension.
struct RunFields {
  std::string infobase = "Buh";
  std::string key = "k";
  OperationKind kind = OperationKind::other;
  OperationRule rule = OperationRule::call;
  std::optional<std::string> user;
  std::optional<std::string> extension;
  std::int64_t start = moment(-1000);
  std::int64_t end = moment();
};

// The three parts add up to the default 1000 µs and stay fixed when a test changes start or end,
// which shows whether the answer copies them or works them out.
ops::OperationRun run(const RunFields& fields) {
  return ops::OperationRun{.operation = std::make_shared<const ops::RunOperation>(
                               ops::RunOperation{fields.key, fields.extension, fields.kind, fields.rule}),
                           .session = std::make_shared<const ops::RunSession>(ops::RunSession{text(fields.infobase), "5"}),
                           .start = fields.start,
                           .end = fields.end,
                           .user = fields.user ? text(*fields.user) : nullptr,
                           .sql_us = 600,
                           .lock_us = 300,
                           .code_us = 100};
}

// The 7 and the 1 come back in the answer as `events` and `capped_long_calls` of the stats.
Value answer_of(const ops::GroupingResult& result, const Value& arguments = Value::object()) {
  return serialize_output(build_stats(arguments, result, 7, 1));
}

std::vector<std::string> keys_of(const Value& infobase) {
  std::vector<std::string> out;
  for (const auto& operation : infobase.at("operations")) {
    out.push_back(operation.at("key").get<std::string>() + "/" + operation.at("kind").get<std::string>());
  }
  return out;
}

// The window bounds are echoed as the caller wrote them, offset and short fraction included, not
// in the answer's own time form.
TEST(OperationAnswer, AnEmptyWindow) {
  ops::GroupingResult result;
  result.calls = 3;
  result.loose_events = 2;
  const Value arguments = {{"from", "2024-03-05T14:00:00.5+03:00"}, {"to", "2024-03-05T15:00:00"}};
  EXPECT_EQ(answer_of(result, arguments),
            (Value{{"from", "2024-03-05T14:00:00.5+03:00"},
                   {"infobases", Value::array()},
                   {"rules_version", "1"},
                   {"stats",
                    {{"calls", 3},
                     {"capped_long_calls", 1},
                     {"clamped", 0},
                     {"cut_spans", 0},
                     {"events", 7},
                     {"loose_events", 2},
                     {"open_spans", 0},
                     {"sessionless_calls", 0},
                     {"stray_closes", 0}}},
                   {"to", "2024-03-05T15:00:00"},
                   {"total_operations", 0}}));
  // Not an object: both echoes are null.
  const auto odd = answer_of(result, Value::array());
  EXPECT_TRUE(odd.at("from").is_null());
  EXPECT_TRUE(odd.at("to").is_null());
}

// An infobase appears if it has users or runs. Its user count comes from `result.users`, so one
// known just from a run shows 0.
TEST(OperationAnswer, InfobasesFromUsersAndRuns) {
  ops::GroupingResult result;
  result.users[text("Users")] = {text("a"), text("b")};
  result.runs.push_back(run({.infobase = "Runs"}));
  const auto answer = answer_of(result);
  const auto& infobases = answer.at("infobases");
  ASSERT_EQ(infobases.size(), 2U);
  EXPECT_EQ(infobases[0].at("infobase"), "Runs");
  EXPECT_EQ(infobases[0].at("active_users"), 0);
  EXPECT_EQ(infobases[1].at("infobase"), "Users");
  EXPECT_EQ(infobases[1].at("active_users"), 2);
  EXPECT_EQ(infobases[1].at("operations"), Value::array());
}

// "z" leads with two runs; the rest tie at one and follow byte order: digit, upper case, lower
// case, Cyrillic. Kinds of the same key are not sorted by name, as report comes before other. The
// total of 8 counts runs, not the 7 listed entries.
TEST(OperationAnswer, OperationsByCountThenKeyThenKind) {
  ops::GroupingResult result;
  for (const auto& fields : std::vector<RunFields>{
           {.key = "Яблоко"}, {.key = "b"}, {.key = "b", .kind = OperationKind::report}, {.key = "B"},
           {.key = "b", .kind = OperationKind::form_open}, {.key = "z"}, {.key = "z"}, {.key = "1"}}) {
    result.runs.push_back(run(fields));
  }
  const auto answer = answer_of(result);
  EXPECT_EQ(keys_of(answer.at("infobases")[0]), (std::vector<std::string>{"z/other", "1/other", "B/other",
                                                                           "b/form_open", "b/report", "b/other",
                                                                           "Яблоко/other"}));
  EXPECT_EQ(answer.at("total_operations"), 8);
}

// Four runs with the same key and kind make one operation even though their rules differ; the rule
// shown is that of the first run. Users A, A, none and a count as 2, and extensions B, A, B are
// listed once each in sorted order.
TEST(OperationAnswer, CountsUsersRulesAndExtensions) {
  ops::GroupingResult result;
  result.runs.push_back(run({.rule = OperationRule::entry_point, .user = "A", .extension = "B"}));
  result.runs.push_back(run({.rule = OperationRule::read, .user = "A"}));
  result.runs.push_back(run({.rule = OperationRule::query, .extension = "A"}));
  result.runs.push_back(run({.user = "a", .extension = "B", .start = moment(5), .end = moment()}));
  const auto answer = answer_of(result);
  const auto& operation = answer.at("infobases")[0].at("operations")[0];
  EXPECT_EQ(operation.at("count"), 4);
  EXPECT_EQ(operation.at("active_users"), 2);
  EXPECT_EQ(operation.at("rule"), "entry_point");
  EXPECT_EQ(operation.at("extensions"), (Value{"A", "B"}));
  const auto& calls = operation.at("calls");
  EXPECT_EQ(calls[1].at("user"), "A");
  EXPECT_TRUE(calls[2].at("user").is_null());
  // A run that ends before it starts has no duration; its texts stay as they are.
  EXPECT_EQ(calls[3].at("duration_us"), 0);
  EXPECT_EQ(calls[3].at("start"), "2024-03-05T14:07:09.000005");
  EXPECT_EQ(calls[0].at("end"), "2024-03-05T14:07:09.000000");
  EXPECT_EQ(calls[0].at("duration_us"), 1000);
  // Copied as the grouping made them.
  EXPECT_EQ(calls[0].at("sql_us"), 600);
  EXPECT_EQ(calls[0].at("lock_us"), 300);
  EXPECT_EQ(calls[0].at("code_us"), 100);


  // Without extensions the member is still written, as an empty array.
  ops::GroupingResult without;
  without.runs.push_back(run({}));
  EXPECT_EQ(answer_of(without).at("infobases")[0].at("operations")[0].at("extensions"), Value::array());
}

// Upper and lower case make different names, for infobases and for Cyrillic user names alike;
// "Buh" sorts ahead of "buh".
TEST(OperationAnswer, NamesCompareByTheirBytes) {
  ops::GroupingResult result;
  result.runs.push_back(run({.infobase = "buh", .user = "Иванов"}));
  result.runs.push_back(run({.infobase = "Buh", .user = "Иванов"}));
  result.runs.push_back(run({.infobase = "Buh", .user = "иванов"}));
  const auto answer = answer_of(result);
  ASSERT_EQ(answer.at("infobases").size(), 2U);
  EXPECT_EQ(answer.at("infobases")[0].at("operations")[0].at("active_users"), 2);
}

// Compares the written text, because parsed objects compare equal whatever their member order. The
// infobase shows 0 active users while its operation shows 1: the first number comes from
// `result.users`, empty here, and the second from the runs.
TEST(OperationAnswer, WrittenMembersComeInByteOrder) {
  ops::GroupingResult result;
  result.runs.push_back(run({.user = "U"}));
  const auto text = qel_base::json::write_compact(answer_of(result));
  EXPECT_NE(text.find(R"({"code_us":100,"duration_us":1000,"end":"2024-03-05T14:07:09.000000","lock_us":300,)"
                      R"("session":"5","sql_us":600,"start":"2024-03-05T14:07:08.999000","user":"U"})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"({"active_users":1,"calls":[)"), std::string::npos);
  EXPECT_NE(text.find(R"(],"count":1,"extensions":[],"key":"k","kind":"other","rule":"call"})"), std::string::npos);
  EXPECT_TRUE(text.starts_with(R"({"from":null,"infobases":[{"active_users":0,"infobase":"Buh","operations":)"));
  EXPECT_TRUE(text.ends_with(R"(,"rules_version":"1","stats":{"calls":0,"capped_long_calls":1,"clamped":0,)"
                             R"("cut_spans":0,"events":7,"loose_events":0,"open_spans":0,"sessionless_calls":0,)"
                             R"("stray_closes":0},"to":null,"total_operations":1})"))
      << text;
}

// Sorted so that a test can compare the durations without depending on how the answer arranges its
// operations.
std::vector<std::int64_t> listed_durations(const Value& answer) {
  std::vector<std::int64_t> out;
  for (const auto& infobase : answer.at("infobases")) {
    for (const auto& operation : infobase.at("operations")) {
      for (const auto& call : operation.at("calls")) out.push_back(call.at("duration_us").get<std::int64_t>());
    }
  }
  std::ranges::sort(out);
  return out;
}

// `omitted_calls` is absent, not 0, when nothing was left out.
TEST(OperationAnswer, EveryRunListedWhenTheyFit) {
  ops::GroupingResult result;
  result.runs.push_back(run({}));
  const auto answer = answer_of(result);
  EXPECT_FALSE(answer.contains("omitted_calls"));
  EXPECT_EQ(listed_durations(answer), (std::vector<std::int64_t>{1000}));
}

TEST(OperationAnswer, ABusyWindowListsTheLongestRunsWithinTheBound) {
  ops::GroupingResult result;
  // Operation "a": 3000 runs of 1..3000 µs; operation "b": one short run.
  for (std::int64_t i = 1; i <= 3000; ++i) {
    // Run i lasts i µs. The 100-character user alone adds up to 300,000 bytes over 3000 runs, well
    // above the limit of 131,072, so part of the list has to go.
    result.runs.push_back(run({.key = "a", .user = std::string(100, 'u'), .start = moment(-i), .end = moment()}));
  }
  // Lasts 8 µs, from -7 to 1, and would lose to nearly every run of "a" if runs were picked by
  // length alone.
  result.runs.push_back(run({.key = "b", .start = moment(-7), .end = moment(1)}));
  constexpr std::size_t limit = 128 * 1024;
  const auto answer = serialize_output(build_stats(Value::object(), result, 7, 1, limit));
  EXPECT_LE(qel_base::json::write_compact(answer).size(), limit);
  const auto durations = listed_durations(answer);
  ASSERT_GT(durations.size(), 1U);
  // Listed and omitted runs together must give the 3001 that went in.
  EXPECT_EQ(answer.at("omitted_calls"), result.runs.size() - durations.size());
  // Counts cover every run; "b" keeps its only run, "a" its longest ones.
  EXPECT_EQ(answer.at("total_operations"), 3001);
  const auto& operations = answer.at("infobases")[0].at("operations");
  EXPECT_EQ(operations[0].at("count"), 3000);
  EXPECT_EQ(operations[1].at("calls").size(), 1U);
  // With k runs kept, they last from 3000 - k + 1 to 3000 µs; for k = 500 the first would be 2501.
  // The shortest comes first because the runs were added in rising length.
  const auto& kept = operations[0].at("calls");
  EXPECT_EQ(kept.size() + 1, durations.size());
  // Still in the order of the runs.
  EXPECT_EQ(kept.front().at("duration_us"), 3000 - static_cast<std::int64_t>(kept.size()) + 1);
  EXPECT_EQ(kept.back().at("duration_us"), 3000);
  EXPECT_EQ(kept.back().at("start"), "2024-03-05T14:07:08.997000");
}

// The limit trims the listed runs, not the rest of the answer: even with 0 bytes allowed the
// operation stays, with its full run and user counts.
TEST(OperationAnswer, NoRoomListsNoRunButCountsThemAll) {
  ops::GroupingResult result;
  result.runs.push_back(run({.user = "A"}));
  result.runs.push_back(run({.user = "B"}));
  const auto answer = serialize_output(build_stats(Value::object(), result, 7, 1, 0));
  EXPECT_EQ(answer.at("omitted_calls"), 2);
  const auto& operation = answer.at("infobases")[0].at("operations")[0];
  EXPECT_EQ(operation.at("calls"), Value::array());
  EXPECT_EQ(operation.at("count"), 2);
  EXPECT_EQ(operation.at("active_users"), 2);
}

TEST(OperationTime, MomentsAsTexts) {
  struct Case {
    std::int64_t moment;
    std::string_view pattern;
    std::string_view text;
  };
  // The extreme values fall in years the formatter doesn't write, so the cases expect an empty
  // text for both.
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  // Moments before the epoch round down: -1 is the last microsecond of 1969-12-31, not a negative
  // fraction of 1970. In a pattern, `%%` and an unknown letter such as `%q` are copied unchanged.
  const std::vector<Case> cases = {
      {moment(), answer_time_pattern, "2024-03-05T14:07:09.000000"},
      {moment(250'000), answer_time_pattern, "2024-03-05T14:07:09.250000"},
      {moment(), query_time_pattern, "2024-03-05 14:07:09.000000"},
      {-1, answer_time_pattern, "1969-12-31T23:59:59.999999"},
      {-86'400'000'001, answer_time_pattern, "1969-12-30T23:59:59.999999"},
      {0, "%Y%%%d %q", "1970%%01 %q"},
      {min, answer_time_pattern, ""},
      {max, answer_time_pattern, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(format_epoch_us(c.moment, c.pattern), c.text) << c.moment;

  // The summary form shortens the fraction: none when it is zero, three digits for whole
  // milliseconds, six otherwise.
  EXPECT_EQ(summary_time(moment()), "2024-03-05 14:07:09");
  EXPECT_EQ(summary_time(moment(500'000)), "2024-03-05 14:07:09.500");
  EXPECT_EQ(summary_time(moment(500'001)), "2024-03-05 14:07:09.500001");
}

}  // namespace
}  // namespace qel_techlog_server::tools::aggregate_by_operation
