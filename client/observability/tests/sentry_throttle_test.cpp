#include <gtest/gtest.h>

#include <fmt/format.h>

#include "qel_observability/sentry_throttle.hpp"

namespace qel_observability::sentry_client {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

const TimePoint t0{std::chrono::seconds(1'714'000'000)};

Report alert(std::string fingerprint) {
  Report r;
  r.message = "job keeps failing";
  r.logger = "qel::alert";
  r.tags["fingerprint"] = std::move(fingerprint);
  r.contexts[std::string(kLogFieldsContext)] = {{"job", "collector"}};
  r.server_name = "SRV-1C-01";
  return r;
}

Report error_report(std::string message, std::string logger = "qel_executor") {
  Report r;
  r.message = std::move(message);
  r.logger = std::move(logger);
  r.contexts[std::string(kLogFieldsContext)] = {{"path", "C:/data"}};
  r.contexts["os"] = {{"name", "Linux"}};
  r.server_name = "SRV-1C-01";
  return r;
}

class BeforeSend : public ::testing::Test {
 protected:
  std::optional<Report> send(Report r, TimePoint at) { return before_send(std::move(r), throttle_, at); }
  ReportThrottle throttle_;
};

TEST_F(BeforeSend, OneAlertPerFingerprintAndHourWithTheHeldBackCount) {
  const auto first = send(alert("disk:D"), t0);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->extra.contains("suppressed_since_last"));
  EXPECT_FALSE(send(alert("disk:D"), t0 + 10min));
  EXPECT_FALSE(send(alert("disk:D"), t0 + 3599s));
  EXPECT_TRUE(send(alert("disk:E"), t0 + 10min)) << "another fingerprint has its own window";

  const auto later = send(alert("disk:D"), t0 + 3600s);
  ASSERT_TRUE(later) << "exactly one window after the last report sent";
  EXPECT_EQ(later->extra["suppressed_since_last"], 2);
  EXPECT_EQ(later->fingerprint, std::vector<std::string>{"disk:D"});

  const auto again = send(alert("disk:D"), t0 + 7200s);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->extra.contains("suppressed_since_last")) << "the count starts again";
}

TEST_F(BeforeSend, AlertKeepsItsFieldsOtherReportsLoseThemAndTheMachineName) {
  const auto a = send(alert("mcp:crash"), t0);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->contexts.contains(kLogFieldsContext));
  EXPECT_FALSE(a->server_name);

  const auto e = send(error_report("store failed"), t0);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->contexts.contains(kLogFieldsContext));
  EXPECT_TRUE(e->contexts.contains("os"));
  EXPECT_FALSE(e->server_name);
  EXPECT_TRUE(e->fingerprint.empty());
}

TEST_F(BeforeSend, DerivedKeyIsMessageAndLogger) {
  EXPECT_TRUE(send(error_report("store failed", "a"), t0));
  EXPECT_TRUE(send(error_report("store failed", "b"), t0));
  EXPECT_TRUE(send(error_report("store failed!", "a"), t0));
  EXPECT_FALSE(send(error_report("store failed", "a"), t0 + 1s));
}

TEST_F(BeforeSend, FullAlertTableForgetsTheOldestFingerprint) {
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(send(alert(fmt::format("f{}", i)), t0 + std::chrono::seconds(i)));
  EXPECT_TRUE(send(alert("f256"), t0 + 300s)) << "the 257th fingerprint is sent";
  EXPECT_TRUE(send(alert("f0"), t0 + 301s)) << "f0 was forgotten";
  EXPECT_FALSE(send(alert("f2"), t0 + 302s)) << "f2 is still remembered (f1 made room for f0)";
}

TEST_F(BeforeSend, FullDerivedTableRefusesNewKeysAndReportsTheCountOnce) {
  for (int i = 0; i < 1024; ++i) ASSERT_TRUE(send(error_report(fmt::format("m{}", i)), t0));
  EXPECT_FALSE(send(error_report("m1024"), t0 + 1s));

  const auto next = send(error_report("m0"), t0 + 3600s);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->extra["refused_new_keys"], 1);
  const auto after = send(error_report("m1"), t0 + 3600s);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->extra.contains("refused_new_keys"));
}

TEST_F(BeforeSend, ClockSetBackHoldsKnownKeysUntilTheWindowPassesAgain) {
  ASSERT_TRUE(send(alert("k"), t0));
  EXPECT_FALSE(send(alert("k"), t0 - 24h));
  EXPECT_FALSE(send(alert("k"), t0 + 3599s));
  const auto r = send(alert("k"), t0 + 3600s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->extra["suppressed_since_last"], 2);
}

TEST(BeforeBreadcrumb, OnlyLogBreadcrumbsLoseTheirData) {
  Breadcrumb log{.type = "log", .category = "qel::mcp", .message = "spawned", .data = {{"pid", 42}}};
  const Breadcrumb kept_log = before_breadcrumb(log);
  EXPECT_TRUE(kept_log.data.empty());
  EXPECT_EQ(kept_log.message, "spawned");
  EXPECT_EQ(kept_log.category, "qel::mcp");

  Breadcrumb frame{.type = "default", .category = "ws.frame", .data = {{"kind", "hello"}}};
  EXPECT_EQ(before_breadcrumb(frame).data, frame.data);
}

}  // namespace
}  // namespace qel_observability::sentry_client
