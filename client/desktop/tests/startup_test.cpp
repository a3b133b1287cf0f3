#include <gtest/gtest.h>

#include "qel_desktop/startup.hpp"

namespace qel_desktop {
namespace {

TEST(ParseArgsTest, SessionAddressIsTakenOnlyByATestRun) {
  const auto test_run = parse_args({"--test-bridge", "--session-url=ws://127.0.0.1:4100/ws/session"});
  EXPECT_TRUE(test_run.test_bridge);
  EXPECT_EQ(test_run.session_url, "ws://127.0.0.1:4100/ws/session");

  const auto window = parse_args({"--session-url=wss://elsewhere.example/ws/session", "--unknown"});
  EXPECT_FALSE(window.test_bridge);
  EXPECT_FALSE(window.session_url);
  EXPECT_FALSE(parse_args({}).test_bridge);
}

}  // namespace
}  // namespace qel_desktop
