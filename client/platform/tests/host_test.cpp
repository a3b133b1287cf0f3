/*
 * Checks what the platform layer reports about the machine: its name, system type, addresses and
 * offset from UTC. The name is compared with the kernel's answer, and the offsets with fixed
 * values after TZ is set for each row. Both offset tests therefore change the environment of the
 * whole process while they run.
 */
#include "qel_platform/host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include "env_guard.hpp"

namespace {

using namespace std::chrono;

TEST(HostTest, ComputerNameIsTheKernelHostName) {
  char buf[256] = {};
  // The last byte is held back and stays zero, so the name is terminated even if it was cut.
  ASSERT_EQ(gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(qel_platform::computer_name(), std::string(buf));
}

TEST(HostTest, OsTypeIsTheOneThisBuildRunsOn) { EXPECT_EQ(qel_platform::os_type(), "linux"); }

TEST(HostTest, InterfaceAddressesIncludeLoopbackAsText) {
  auto addrs = qel_platform::interface_addresses();
  EXPECT_NE(std::find(addrs.begin(), addrs.end(), "127.0.0.1"), addrs.end());
  // A percent sign would start an IPv6 zone suffix, as in fe80::1%eth0.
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

TEST(HostTest, UtcOffsetAtAnInstantKeepsTheDaylightSavingRulesOfItsDate) {
  struct Case {
    const char* tz;
    sys_seconds instant;
    seconds expected;
  };
  // The named zones need the system's time zone database, while MSK-3 carries its own rule. The
  // year 9999 lies far beyond what 32-bit seconds can hold.
  const Case cases[] = {
      {"Europe/Berlin", sys_days{2024y / 1 / 15} + 12h, hours{1}},
      {"Europe/Berlin", sys_days{2024y / 7 / 15} + 12h, hours{2}},
      // The change of 2024-03-31 01:00 UTC, one second before and at it.
      {"Europe/Berlin", sys_days{2024y / 3 / 31} + 59min + 59s, hours{1}},
      {"Europe/Berlin", sys_days{2024y / 3 / 31} + 1h, hours{2}},
      // Moscow kept summer time until 2011 and UTC+3 all year from 2014.
      {"Europe/Moscow", sys_days{2010y / 7 / 1}, hours{4}},
      {"Europe/Moscow", sys_days{2010y / 1 / 1}, hours{3}},
      {"Europe/Moscow", sys_days{2020y / 7 / 1}, hours{3}},
      {"MSK-3", sys_days{9999y / 12 / 31}, hours{3}},
  };
  EnvGuard env;
  for (const auto& c : cases) {
    env.set("TZ", std::string(c.tz));
    EXPECT_EQ(qel_platform::utc_offset_at(c.instant), c.expected) << c.tz << " " << c.instant.time_since_epoch().count();
  }
}

}  // namespace
