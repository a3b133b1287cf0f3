// A background job that keeps failing to reach its server alerts once, with
// the server's infrastructure values masked.
#include <gtest/gtest.h>

#include "launcher_support.hpp"
#include "qel_exec_core/failure_streak.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_launcher::testing {
namespace {

using local_mcp_launcher::launch_spec::to_string;
using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

// Plays four runs of one job against a server that refuses the handshake with the same error, and
// feeds each failure text to a single streak. The streak object must outlive the loop, because a
// new one per run would begin counting afresh.
TEST(LauncherStreak, RepeatedLaunchFailuresAlertOnceAndMasked) {
  ScopedCapture capture;
  Harness h;
  // The error text repeats the address from the profile below, so an unmasked message would carry
  // `srv-streak-17` straight into the alert.
  h.fakes->script = {
      {"methods",
       {{"initialize", {{"error", {{"code", -32001}, {"message", "rac: cannot reach srv-streak-17:1541"}}}}}}}};
  const Json profile = {{"cluster_address", "srv-streak-17:1541"}};
  qel_exec_core::failure_streak::FailureStreak streak("cluster_poll");
  run_task([&](asio::any_io_executor) -> asio::awaitable<void> {
    for (int run = 0; run < 4; ++run) {
      const auto call =
          co_await h.launcher.call_tool(tool_call("1c-rac", "infobase_list", Json::object(), {}, profile));
      EXPECT_FALSE(call);
      // EXPECT_FALSE does not stop the body, and a coroutine cannot use the ASSERT macros, which
      // contain a plain `return`. Without this exit, error() would be read on a call that
      // succeeded.
      if (call) co_return;
      streak.record_failure(to_string(call.error()));
    }
  });
  EXPECT_EQ(h.starts(), 4u) << "a failed start is tried again by the next run";
  const auto alerts = capture->with_target("qel::alert");
  // An assertion rather than an expectation, since the lines below index alerts[0].
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].message, "background job keeps failing with the same cause");
  const auto error = alerts[0].field_text("error").value_or("");
  EXPECT_TRUE(error.starts_with("failed to launch mcp `1c-rac`: JSON-RPC server error: code=-32001")) << error;
  EXPECT_EQ(error.find("srv-streak-17"), std::string::npos) << error;
  EXPECT_EQ(alerts[0].field_text("tags.fingerprint")->find("srv-streak-17"), std::string::npos);
}

}  // namespace
}  // namespace qel_exec_launcher::testing
