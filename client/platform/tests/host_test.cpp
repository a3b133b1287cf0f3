#include "qel_platform/host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include "env_guard.hpp"

namespace {

using namespace std::chrono;

TEST(HostTest, ComputerNameIsTheKernelHostName) {
  char buf[256] = {};
  ASSERT_EQ(gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(qel_platform::computer_name(), std::string(buf));
}

TEST(HostTest, InterfaceAddressesIncludeLoopbackAsText) {
  auto addrs = qel_platform::interface_addresses();
  EXPECT_NE(std::find(addrs.begin(), addrs.end(), "127.0.0.1"), addrs.end());
  for (const auto& a : addrs) EXPECT_EQ(a.find('%'), std::string::npos) << a;
}

TEST(HostTest, UtcOffsetFollowsTheZone) {
  struct Case {
    const char* tz;
    seconds expected;
  };
  // POSIX zone strings count west of Greenwich as positive.
  const Case cases[] = {{"UTC0", seconds{0}}, {"MSK-3", hours{3}}, {"EST5", hours{-5}},
                        {"IST-5:30", hours{5} + minutes{30}}};
  EnvGuard env;
  for (const auto& c : cases) {
    env.set("TZ", std::string(c.tz));
    EXPECT_EQ(qel_platform::utc_offset(), c.expected) << c.tz;
  }
}

}  // namespace
