/*
 * Checks how timeline answers are read from JSON: which members may be left out and what they then
 * become, and which faults reject the whole answer.
 */
#include <gtest/gtest.h>

#include "qel_exec_history/eventlog_history/timeline.hpp"

namespace qel_exec_history::eventlog_history::timeline {
namespace {

// value() throws on text that is not JSON, so a typo in a sample cannot pass for a fault found by
// the deserializer.
qel_base::json::Value json(std::string_view text) { return qel_base::json::parse(text).value(); }

// Absent counts read as 0, and a null average as no value. A negative maximum, session 0 and an
// unknown kind are kept as they are.
TEST(Timeline, DefaultsAndOptionalValues) {
  const auto t = deserialize_timeline(json(
      R"({"buckets":[{"start":"2024-01-01T00:00:00","jobs":{"avg_seconds":null,"max_seconds":-3,"measured":1}}],
          "notable":[{"at":"a","kind":"new_kind","session":0}],"scanned":{"files":2,"from":null}})"));
  ASSERT_TRUE(t.has_value()) << t.error();
  const auto& b = t->buckets.at(0);
  EXPECT_EQ(b.errors, 0);
  EXPECT_EQ(b.jobs.started, 0);
  EXPECT_FALSE(b.jobs.avg_seconds);
  EXPECT_EQ(b.jobs.max_seconds, -3);
  EXPECT_EQ(t->notable.at(0).detail, "");
  EXPECT_EQ(t->notable.at(0).session, 0u);
  EXPECT_FALSE(t->scanned.from);
  EXPECT_FALSE(t->search_complete);
}

TEST(Timeline, FaultsFailTheAnswer) {
  // Leaving out a member with a default is allowed, but null in its place is not: "errors" may be
  // missing, never null.
  for (const char* bad : {R"({"buckets":[{"errors":1}]})", R"({"buckets":[{"start":"s","errors":null}]})",
                          R"({"buckets":[{"start":"s","jobs":null}]})", R"({"buckets":[{"start":"s","jobs":{"avg_seconds":12.5}}]})",
                          R"({"notable":[{"at":"a","kind":"k","detail":null}]})", R"({"notable":[{"at":"a","kind":"k","session":-1}]})",
                          R"({"scanned":{"from":1}})", R"({"scanned":null})", R"({"buckets":{}})", R"({"buckets":[1]})"}) {
    EXPECT_FALSE(deserialize_timeline(json(bad)).has_value()) << bad;
  }
  const auto missing = deserialize_bucket(json(R"([{"errors":1}])"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("missing field `start`"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace qel_exec_history::eventlog_history::timeline
