/*
 * Checks how JSON answers are decoded into typed values. One test feeds well-formed text and looks
 * at defaults and ignored keys; the other plants faults and expects the decode as a whole to fail.
 * Documents pass through the json helper first, whose value() needs valid JSON, so the faults are
 * of shape or type, not of syntax.
 */
#include <gtest/gtest.h>

#include "qel_exec_history/ops_history/answer.hpp"

namespace qel_exec_history {
namespace {

qel_base::json::Value json(std::string_view text) { return qel_base::json::parse(text).value(); }

TEST(Answers, DecodeWithDefaultsAndSkippedKeys) {
  const auto answer = ops_history::decode_answer(json(
      R"({"rules_version":"7","extra":[1],"infobases":[{"infobase":"erp","operations":[{"key":"k","kind":"x","rule":"r",
      "calls":[{"end":"e","duration_us":5,"user":null,"sql_us":1,"lock_us":0,"code_us":18446744073709551615}]}]}]})"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const auto& call = answer->infobases.at(0).operations.at(0).calls.at(0);
  EXPECT_EQ(call.duration_us, 5u);
  EXPECT_FALSE(call.user.has_value());
  // The largest 64-bit value must arrive exactly; a detour through double would round it.
  EXPECT_EQ(call.code_us, UINT64_MAX);
  const auto aggregates = techlog_history::decode_aggregates(json(R"({"aggregates":[{"event_type":"DBMSSQL","avg_us":3}]})"));
  ASSERT_TRUE(aggregates.has_value()) << aggregates.error();
  EXPECT_EQ(aggregates->aggregates.at(0).count, 0);
  EXPECT_EQ(aggregates->aggregates.at(0).avg_us, 3.0);
  EXPECT_EQ(aggregates->total_events, 0);
}

TEST(Answers, FaultsFailTheWholeAnswer) {
  const std::string call = R"({"end":"e","duration_us":DUR,"sql_us":1,"lock_us":0,"code_us":0})";
  // Swaps a raw token into the JSON text, so quotes, a point or an exponent reach the decoder as
  // written.
  auto with = [&](const std::string& dur) {
    std::string c = call;
    c.replace(c.find("DUR"), 3, dur);
    return ops_history::decode_answer(
        json(R"({"rules_version":"7","infobases":[{"infobase":"a","operations":[{"key":"k","kind":"x","rule":"r","calls":[)" + c +
             "]}]}]}"));
  };
  EXPECT_TRUE(with("1").has_value());
  // 1.0 and 1e3 are whole in value but still refused: how the number is written decides.
  for (const char* bad : {"1.0", "1e3", "-1", "\"1\""}) EXPECT_FALSE(with(bad).has_value()) << bad;
  const auto missing = ops_history::decode_answer(json(R"({"infobases":[]})"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("missing field `rules_version`"), std::string::npos) << missing.error();
  EXPECT_FALSE(ops_history::decode_bases(json(R"({"infobase":"a"})")).has_value());
  EXPECT_FALSE(techlog_history::decode_aggregates(json(R"({"aggregates":[{"event_type":"x","count":12.5}]})")).has_value());
}

}  // namespace
}  // namespace qel_exec_history
