/*
 * Checks how log file names and UTC instants are turned into local times, and how those times
 * decide which files matter. A name of the form YYMMDDHH gives the hour a file covers, and that
 * hour drives both the window filter and the test for a finished file. Conversions from UTC take
 * the offset as a function of the instant, so a change of clocks can be tested without the time
 * zone of the machine.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "format/timestamp.hpp"

namespace {

using namespace qel_techlog_server::format::timestamp;
using namespace std::chrono;

LocalDateTime at(year_month_day day, hours hour, minutes minute = 0min) { return LocalDateTime{local_days{day} + hour + minute}; }

// The extension matches in any case, and a two-digit year counts from 2000, so `00` is the year
// 2000.
TEST(FileHour, ReadsValidNames) {
  const std::pair<const char*, LocalDateTime> cases[] = {
      {"24052113.log", at(2024y / 5 / 21, 13h)},
      {"24052113.LOG", at(2024y / 5 / 21, 13h)},
      {"00010100.Log", at(2000y / 1 / 1, 0h)},
      {"24022923.log", at(2024y / 2 / 29, 23h)},
  };
  for (const auto& [name, hour] : cases) {
    auto parsed = parse_file_hour(name);
    ASSERT_TRUE(parsed) << name;
    EXPECT_EQ(*parsed, hour) << name;
  }
}

// A name of the wrong shape and a well-formed name with an impossible date are separate errors.
// The second kind quotes just the part that failed: day 30 of February shows the date, hour 25
// shows the time.
TEST(FileHour, RefusesInvalidNames) {
  const std::tuple<const char*, TimestampError::Kind, std::string> cases[] = {
      {"2405211.log", TimestampError::Kind::BadFileName, "invalid techlog filename 2405211.log: expected `YYMMDDHH.log`"},
      {"240521130.log", TimestampError::Kind::BadFileName, "invalid techlog filename 240521130.log: expected `YYMMDDHH.log`"},
      {"abc.log", TimestampError::Kind::BadFileName, "invalid techlog filename abc.log: expected `YYMMDDHH.log`"},
      {"2405211x.log", TimestampError::Kind::BadFileName, "invalid techlog filename 2405211x.log: expected `YYMMDDHH.log`"},
      {"24052113.txt", TimestampError::Kind::BadFileName, "invalid techlog filename 24052113.txt: expected `YYMMDDHH.log`"},
      {"24023013.log", TimestampError::Kind::BadComponents, "invalid date/time components: 2024-02-30"},
      {"23022913.log", TimestampError::Kind::BadComponents, "invalid date/time components: 2023-02-29"},
      {"24130113.log", TimestampError::Kind::BadComponents, "invalid date/time components: 2024-13-01"},
      {"24052125.log", TimestampError::Kind::BadComponents, "invalid date/time components: 25:00:00"},
  };
  for (const auto& [name, kind, text] : cases) {
    auto parsed = parse_file_hour(name);
    ASSERT_FALSE(parsed) << name;
    EXPECT_EQ(parsed.error().kind, kind) << name;
    EXPECT_EQ(parsed.error().to_string(), text);
  }
}

TEST(FileWindow, ComparesWholeHours) {
  const auto h12 = "rphost_1/24052112.log";
  const auto h13 = "rphost_1/24052113.log";
  const auto from = at(2024y / 5 / 21, 13h);
  EXPECT_FALSE(file_in_window(h12, from, std::nullopt));
  EXPECT_TRUE(file_in_window(h13, from, std::nullopt));
  // The lower bound is compared by its hour, so 12:59 still admits the file of hour 12, which may
  // hold records from that last minute.
  EXPECT_TRUE(file_in_window(h12, at(2024y / 5 / 21, 12h, 59min), std::nullopt));
  // The upper bound is exclusive: a window ending at 13:00 needs nothing from the file that begins
  // then.
  EXPECT_FALSE(file_in_window(h13, std::nullopt, from));
  EXPECT_TRUE(file_in_window(h12, std::nullopt, from));
  EXPECT_TRUE(file_in_window(h13, std::nullopt, std::nullopt));
}

// The window starts and ends at the same instant, so no readable hour could fall in it. These
// paths pass because their names give no hour: one is not a date, one is February 30, one is not
// UTF-8 and one is empty.
TEST(FileWindow, NamesWithoutAnHourBelongToEveryWindow) {
  const auto from = at(2030y / 1 / 1, 0h);
  for (const char* path : {"rphost_1/notes.log", "rphost_1/24023013.log", "rphost_1/\xff\xfe.log", "rphost_1/"}) {
    EXPECT_TRUE(file_in_window(path, from, from)) << path;
  }
}

// Hour 13 ends at 14:00, and five more minutes must pass. The limit itself counts as closed, so
// 14:05 is enough and 14:04 is not.
TEST(FileHour, ClosedFiveMinutesAfterItsHour) {
  const auto hour = at(2024y / 5 / 21, 13h);
  EXPECT_FALSE(file_closed(hour, at(2024y / 5 / 21, 14h, 4min)));
  EXPECT_TRUE(file_closed(hour, at(2024y / 5 / 21, 14h, 5min)));
}

TEST(LocalTime, InstantWithZoneBecomesServerWallClock) {
  // 2025-01-31T10:00:00+03:00 on a server at UTC+05:00 is 12:00 there.
  const auto utc = sys_days{2025y / 1 / 31} + 7h;
  EXPECT_EQ(local_seconds_at(utc, fixed_offset(5h)), at(2025y / 1 / 31, 12h));
  // The same 07:00 UTC at an offset of -2 hours is 05:00.
  EXPECT_EQ(local_from_utc(sys_time<nanoseconds>{utc}, fixed_offset(-2h)), at(2025y / 1 / 31, 5h));
}

TEST(LocalTime, EachInstantTakesTheOffsetOfItsOwnDate) {
  // Central European time: +01:00 in winter, +02:00 from the last Sunday of March.
  const OffsetAt berlin = [](sys_seconds t) { return t < sys_days{2024y / 3 / 31} + 1h ? 1h : 2h; };
  EXPECT_EQ(local_seconds_at(sys_days{2024y / 3 / 31} + 59min, berlin), at(2024y / 3 / 31, 1h, 59min));
  // One minute of UTC later the local clock has moved from 01:59 to 03:00, because the offset is
  // looked up for each instant. No instant maps into the skipped hour.
  EXPECT_EQ(local_seconds_at(sys_days{2024y / 3 / 31} + 1h, berlin), at(2024y / 3 / 31, 3h));
  // The offset is looked up by whole seconds, yet the 7 ns of the instant must survive in the
  // result.
  EXPECT_EQ(local_from_utc(sys_time<nanoseconds>{sys_days{2024y / 7 / 1} + 7ns}, berlin),
            at(2024y / 7 / 1, 2h) + 7ns);
}

// Signed 64-bit nanoseconds since 1970 reach only from 1677 to 2262, so years 1 and 9999 would
// overflow. Seconds and nanoseconds are therefore passed apart and the range is settled before
// they are joined. Times outside become fixed values just beyond 2000 to 2099, still earlier or
// later than every record, and lose their nanoseconds; a time inside keeps them.
TEST(LocalTime, TimesBeyondTheRecordsYearsAreFittedJustOutsideThem) {
  const auto before = at(1999y / 12 / 31, 0h);
  const auto after = at(2100y / 1 / 2, 0h);
  EXPECT_EQ(clamp_to_record_years(local_days{year{1} / 1 / 1}, 0ns), before);
  EXPECT_EQ(clamp_to_record_years(local_days{year{1677} / 1 / 1}, 5ns), before);
  EXPECT_EQ(clamp_to_record_years(local_days{year{9999} / 12 / 31} + 86399s, 999ns), after);
  EXPECT_EQ(clamp_to_record_years(local_days{2024y / 5 / 21} + 13h, 5ns), at(2024y / 5 / 21, 13h) + 5ns);
}

}  // namespace
