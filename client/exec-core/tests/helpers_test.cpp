/*
 * Pins down small text helpers by feeding them literal input and comparing the exact result:
 * splitting a host from its port, writing and reading local times, path spelling, text members of
 * JSON objects, and which mount points count as data. The tables run through parameterized
 * fixtures, so each row is reported as its own test. The time tests share a made-up zone function,
 * which keeps them independent of the machine's zone, except for the last one, which leaves the
 * zone argument out.
 */
#include "qel_exec_core/helpers.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qel_exec_core;
using std::chrono::seconds;

struct HostPortCase {
  std::string address;
  HostPort expected;
};

class SplitHostPort : public ::testing::TestWithParam<HostPortCase> {};

// 1545 is the fallback port. The table picks other numbers for the ports written in the address,
// so a result of 1545 shows that the fallback was taken.
TEST_P(SplitHostPort, SplitsAtTheLastColon) {
  EXPECT_EQ(split_host_port(GetParam().address, 1545), GetParam().expected) << GetParam().address;
}

// The host is cut at the last colon even when what follows is no usable port: "srv01:abc" and
// "srv01:70000" (above 65535) give "srv01" with 1545. A leading plus is accepted, and an empty
// host is kept as empty. Brackets stay on the host, and they matter: without them "fe80::1" is cut
// inside the address, into "fe80:" and port 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitHostPort,
    ::testing::Values(HostPortCase{"srv01:1541", {"srv01", 1541}}, HostPortCase{"srv01", {"srv01", 1545}},
                    HostPortCase{"srv01:", {"srv01", 1545}}, HostPortCase{"srv01:abc", {"srv01", 1545}},
                    HostPortCase{"srv01:70000", {"srv01", 1545}}, HostPortCase{"srv01:+1541", {"srv01", 1541}},
                    HostPortCase{":1541", {"", 1541}}, HostPortCase{"[::1]:1541", {"[::1]", 1541}},
                    HostPortCase{"fe80::1", {"fe80:", 1}}));

// A zone one hour east of UTC with summer time from 2025-03-30T01:00Z to
// 2025-10-26T01:00Z, as in central Europe.
constexpr std::int64_t summer_starts = 1743296400;
constexpr std::int64_t summer_ends = 1761440400;

// Takes a UTC instant, not a local time, and returns what to add to it. The end is exclusive: one
// second before summer_ends the clock shows 02:59:59, and at summer_ends it shows 02:00:00 again.
seconds central_europe(std::int64_t t) { return seconds{t >= summer_starts && t < summer_ends ? 7200 : 3600}; }

TEST(LocalTime, FormatsInTheZoneOfTheInstant) {
  EXPECT_EQ(format_local_time(1735732800, central_europe), "2025-01-01T13:00:00");  // 12:00Z
  EXPECT_EQ(format_local_time(1751371200, central_europe), "2025-07-01T14:00:00");  // 12:00Z
  EXPECT_EQ(format_local_time(0, [](std::int64_t) { return seconds{0}; }), "1970-01-01T00:00:00");
}

// The bounds are tested to the second: 253402300799 is the last second of year 9999, and
// -62167219201 lies one second before year 0000 begins. Outside them there is no text at all,
// rather than a year of another width.
TEST(LocalTime, RefusesInstantsOutsideTheFourDigitYears) {
  const ZoneOffsetAt utc = [](std::int64_t) { return seconds{0}; };
  EXPECT_EQ(format_local_time(253402300799, utc), "9999-12-31T23:59:59");
  EXPECT_EQ(format_local_time(253402300800, utc), std::nullopt);
  EXPECT_EQ(format_local_time(-62167219201, utc), std::nullopt);
}

TEST(LocalTime, ParsesBothSeparatorsToTheSameInstant) {
  const auto t = parse_local_time("2025-03-01T10:00:00", central_europe);
  EXPECT_EQ(t, 1740819600);  // 09:00Z
  EXPECT_EQ(parse_local_time("2025-03-01 10:00:00", central_europe), t);
}

// The form is exact: seconds are required, a zone suffix is refused, and leading blanks are not
// trimmed. The values are checked too, so 30 February and hour 24 give nothing instead of rolling
// over to the next day.
TEST(LocalTime, RefusesOtherForms) {
  for (const auto* text : {"2025-03-01T10:00", "2025-03-01T10:00:00Z", "2025-02-30T10:00:00", "2025-03-01T24:00:00",
                           "2025-03-01X10:00:00", "", " 2025-03-01T10:00:00"}) {
    EXPECT_EQ(parse_local_time(text, central_europe), std::nullopt) << text;
  }
}

// Read with the summer offset, 02:30 in October is 00:30Z, half an hour before summer_ends; read
// with the winter offset it is 01:30Z, and the earlier one wins. In March neither reading holds:
// 00:30Z would show as 01:30 and 01:30Z as 03:30.
TEST(LocalTime, TakesTheEarlierOfTwoInstantsAndNoneInTheGap) {
  // 02:30 comes twice on the last Sunday of October: first in summer time.
  EXPECT_EQ(parse_local_time("2025-10-26T02:30:00", central_europe), summer_ends - 1800);
  // And never on the last Sunday of March.
  EXPECT_EQ(parse_local_time("2025-03-30T02:30:00", central_europe), std::nullopt);
  // The first local time after the gap: 03:00 less two hours is 01:00Z, exactly summer_starts.
  EXPECT_EQ(parse_local_time("2025-03-30T03:00:00", central_europe), summer_starts);
}

// Without a zone argument both functions use the machine's zone, so the text itself differs
// between machines and just the round trip can be compared.
TEST(LocalTime, TheMachineZoneReadsBackWhatItWrites) {
  const std::int64_t t = 1740819600;
  const auto text = format_local_time(t);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(parse_local_time(*text), t);
}

// The comparison form trims blanks, lowers letters (Cyrillic too), turns slashes into backslashes
// and drops trailing ones, so a bare "/" becomes empty. The forward-slash form also trims and
// drops trailing separators but keeps the case and the double slash that opens a share path.
TEST(PathForms, ComparisonFormAndForwardSlashes) {
  EXPECT_EQ(normalize_path_slashes("  C:/Program Files/1cv8/  "), "c:\\program files\\1cv8");
  EXPECT_EQ(normalize_path_slashes("C:\\"), "c:");
  EXPECT_EQ(normalize_path_slashes("/"), "");
  EXPECT_EQ(normalize_path_slashes("D:\\ЖУРНАЛ\\"), "d:\\журнал");
  EXPECT_EQ(forward_slash_path("D:\\Logs\\\\"), "D:/Logs");
  EXPECT_EQ(forward_slash_path(" \\\\srv\\Share "), "//srv/Share");
}

// An empty text is a value and differs from nullopt. A number is not converted to text, and an
// array that holds the word "path" has no such member.
TEST(JsonTextField, OnlyTextMembersOfObjects) {
  const auto volume = nlohmann::json::parse(R"({"path":"D:","empty":"","size":5})");
  EXPECT_EQ(json_text_field(volume, "path"), "D:");
  EXPECT_EQ(json_text_field(volume, "empty"), "");
  EXPECT_EQ(json_text_field(volume, "size"), std::nullopt);
  EXPECT_EQ(json_text_field(volume, "missing"), std::nullopt);
  EXPECT_EQ(json_text_field(nlohmann::json::array({"path"}), "path"), std::nullopt);
}

struct MountCase {
  std::string system_drive;
  std::string mount_point;
  bool data;
};

class DataMountPoint : public ::testing::TestWithParam<MountCase> {};

TEST_P(DataMountPoint, Decides) {
  const auto& c = GetParam();
  EXPECT_EQ(is_data_mount_point(c.system_drive, c.mount_point), c.data) << c.system_drive << " " << c.mount_point;
}

// With "/" as system drive, the root itself is data while boot and system trees are not. Exclusion
// goes by whole path components: "/boot/efi" is out, "/bootx" is in. With "C:" a mount point must
// be one letter and a colon, so "D:\" with its trailing backslash is refused.
INSTANTIATE_TEST_SUITE_P(Cases, DataMountPoint,
                         ::testing::Values(MountCase{"/", "/", true}, MountCase{"/", "/data", true},
                                         MountCase{"/", "/bootx", true}, MountCase{"/", "/boot", false},
                                         MountCase{"/", "/boot/efi", false}, MountCase{"/", "/proc", false},
                                         MountCase{"/", "/run/user/1000", false}, MountCase{"/", "relative", false},
                                         MountCase{"/", "", false}, MountCase{"C:", "D:", true},
                                         MountCase{"C:", "d:", true}, MountCase{"C:", "D:\\", false},
                                         MountCase{"C:", "1:", false}, MountCase{"C:", "/data", false}));

}  // namespace
