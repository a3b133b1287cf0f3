/*
 * Pins the JSON forms of the index report, the compaction state and the compaction window.
 * Encoding writes absent values as null, and decoding accepts them either as null or left out.
 * Required times and malformed input make decoding fail with an error text.
 */
#include <gtest/gtest.h>

#include "qel_exec_history/ops_history/index_state.hpp"

namespace qel_exec_history::ops_history {
namespace {

TEST(IndexState, ReportRoundTripsAndTimesComeFirst) {
  const StoredReport r{{1, std::nullopt, -5, 9}, 100, std::nullopt};
  EXPECT_EQ(encode_report(r), R"({"file_bytes":1,"used_bytes":null,"oldest_hour":-5,"max_bytes":9,"at":100,"logged_at":null})");
  EXPECT_EQ(decode_report(encode_report(r)), r);
  EXPECT_EQ(decode_report(R"( {"at":1,"compaction":{}} )")->report, IndexReport{});
  // The missing `at` is reported although file_bytes is invalid too, so the time is checked first.
  const auto no_at = decode_report(R"({"file_bytes":-1})");
  ASSERT_FALSE(no_at.has_value());
  EXPECT_NE(no_at.error().find("missing field `at`"), std::string::npos) << no_at.error();
  // Covers a negative size, a fractional hour, a non-object, a repeated key and text after the
  // object.
  for (const char* bad : {R"({"at":1,"file_bytes":-1})", R"({"at":1,"oldest_hour":1.5})", "[1]", R"({"at":1,"at":2})",
                          R"({"at":1} x)"}) {
    EXPECT_FALSE(decode_report(bad).has_value()) << bad;
  }
}

// Stage names are matched exactly, so "Done" and "requested" both fail, and the error lists the
// accepted names.
TEST(IndexState, CompactStateStagesAreExact) {
  const CompactState s{CompactStage::Done, std::nullopt, std::nullopt, 10, 5};
  EXPECT_EQ(encode_state(s), R"({"stage":"done","reason":null,"freed_bytes":null,"at":10,"requested_at":5})");
  EXPECT_EQ(decode_state(R"({"stage":"done","at":10,"requested_at":5})"), s);
  for (const char* bad : {R"({"stage":"requested","at":1,"requested_at":1})", R"({"stage":"Done","at":1,"requested_at":1})",
                          R"({"stage":"done","at":1})", R"({"stage":"done","at":1,"requested_at":1,"freed_bytes":-1})"}) {
    EXPECT_FALSE(decode_state(bad).has_value()) << bad;
  }
  EXPECT_NE(decode_state(R"({"stage":"requested","at":1,"requested_at":1})").error().find("`running`"), std::string::npos);
}

TEST(IndexState, WindowJson) {
  EXPECT_EQ(qel_base::json::write_compact(window_to_json(Always{})), R"({"end":null,"mode":"always","start":null})");
  // Times are seconds from midnight, and leftover seconds are dropped: 34245 is 09:30:45 and
  // prints as 09:30.
  EXPECT_EQ(qel_base::json::write_compact(window_to_json(Hours{{34245, 0}, {64800, 0}})),
            R"({"end":"18:00","mode":"hours","start":"09:30"})");
  EXPECT_EQ(qel_base::json::write_compact(window_to_json(Hours{{0, 0}, {21600, 0}})),
            R"({"end":"06:00","mode":"hours","start":"00:00"})");
}

}  // namespace
}  // namespace qel_exec_history::ops_history
