/*
 * Checks RFC 3339 text in both directions: format() with its styles, parse() into seconds and
 * nanoseconds, and parse_time_point() into the system clock's type. Formatting and parsing are
 * first compared with fixed texts, then joined in a round trip. Instant reaches from year 0 to
 * 9999 in these cases, while the clock's range is narrower, so a text that parse() accepts may
 * still be refused by parse_time_point().
 */
#include "qel_base/rfc3339.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "qel_base/time.hpp"

namespace {

using namespace std::chrono;
using qel_base::rfc3339::Fraction;
using qel_base::rfc3339::Instant;
using qel_base::rfc3339::Style;
using qel_base::rfc3339::Zone;

TEST(Rfc3339FormatTest, Styles) {
  const system_clock::time_point t{seconds{1714566896} + nanoseconds{789000000}};  // 2024-05-01T12:34:56.789Z
  // Five nanoseconds vanish when cut to milliseconds, but force the shortest form out to nine
  // digits.
  const system_clock::time_point u{seconds{1714566896} + nanoseconds{5}};
  struct Case {
    system_clock::time_point t;
    Style style;
    const char* text;
  };
  // The empty style writes no fraction and a "Z". Digits that do not fit are cut, not rounded. One
  // millisecond before the epoch must borrow from the second and the day, giving 23:59:59.999
  // rather than a negative fraction.
  const Case cases[] = {
      {t, {}, "2024-05-01T12:34:56Z"},
      {t, {.fraction = Fraction::Millis}, "2024-05-01T12:34:56.789Z"},
      {t, {.fraction = Fraction::Micros}, "2024-05-01T12:34:56.789000Z"},
      {t, {.fraction = Fraction::Nanos}, "2024-05-01T12:34:56.789000000Z"},
      {t, {.fraction = Fraction::Shortest}, "2024-05-01T12:34:56.789Z"},
      {u, {.fraction = Fraction::Millis}, "2024-05-01T12:34:56.000Z"},
      {u, {.fraction = Fraction::Shortest}, "2024-05-01T12:34:56.000000005Z"},
      {u, {.fraction = Fraction::Shortest, .zone = Zone::PlusZero}, "2024-05-01T12:34:56.000000005+00:00"},
      {system_clock::time_point{seconds{1714566896}}, {.fraction = Fraction::Shortest}, "2024-05-01T12:34:56Z"},
      {system_clock::time_point{milliseconds{-1}}, {.fraction = Fraction::Millis}, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(qel_base::rfc3339::format(c.t, c.style), c.text);
}

struct ParseCase {
  const char* text;
  std::optional<Instant> expected;  // nullopt: refused
};

// Carries no state; it only binds the table of cases below to the test body.
class Rfc3339ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Rfc3339ParseTest, Parses) {
  const auto& c = GetParam();
  auto got = qel_base::rfc3339::parse(c.text);
  if (c.expected) {
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, *c.expected) << c.text;
  } else {
    ASSERT_FALSE(got.has_value()) << c.text;
    // A refusal has to come with a reason, whatever its wording.
    EXPECT_FALSE(got.error().empty());
  }
}

constexpr std::int64_t k2025 = 1738317600;  // 2025-01-31T10:00:00Z

// Offsets are subtracted from the local time: 13:00 at +03:00 and 04:30 at -05:30 are both 10:00
// UTC, and 00:30 at +01:00 on the first day of 1970 is -1800. Digits after the ninth are dropped.
// Second 60 is accepted and folded onto second 59, so 2016-12-31T23:59:60Z gives 1483228799; 61 is
// refused. Lower-case "t" and "z" and a space separator pass, but the offset needs its colon, and
// trailing text is an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rfc3339ParseTest,
    ::testing::Values(
        ParseCase{"2025-01-31T10:00:00Z", Instant{k2025, 0}},
        ParseCase{"2025-01-31t10:00:00z", Instant{k2025, 0}},
        ParseCase{"2025-01-31 10:00:00+00:00", Instant{k2025, 0}},
        ParseCase{"2025-01-31T13:00:00+03:00", Instant{k2025, 0}},
        ParseCase{"2025-01-31T04:30:00-05:30", Instant{k2025, 0}},
        ParseCase{"2025-01-31T10:00:00.5Z", Instant{k2025, 500000000}},
        ParseCase{"2025-01-31T10:00:00.123456700+00:00", Instant{k2025, 123456700}},
        ParseCase{"2025-01-31T10:00:00.1234567891234Z", Instant{k2025, 123456789}},
        ParseCase{"2016-12-31T23:59:60Z", Instant{1483228799, 0}},
        ParseCase{"2024-02-29T00:00:00Z", Instant{1709164800, 0}},
        ParseCase{"0000-01-01T00:00:00Z", Instant{-62167219200, 0}},
        ParseCase{"9999-12-31T23:59:59Z", Instant{253402300799, 0}},
        ParseCase{"1970-01-01T00:30:00+01:00", Instant{-1800, 0}},
        // Refused: impossible values and malformed texts.
        ParseCase{"2025-13-01T00:00:00Z", std::nullopt},
        ParseCase{"2025-02-29T00:00:00Z", std::nullopt},
        ParseCase{"2025-04-31T00:00:00Z", std::nullopt},
        ParseCase{"2025-00-10T00:00:00Z", std::nullopt},
        ParseCase{"2025-01-00T00:00:00Z", std::nullopt},
        ParseCase{"2025-01-31T24:00:00Z", std::nullopt},
        ParseCase{"2025-01-31T10:60:00Z", std::nullopt},
        ParseCase{"2025-01-31T10:00:61Z", std::nullopt},
        ParseCase{"2025-01-31T10:00:00", std::nullopt},
        ParseCase{"2025-01-31T10:00:00+0300", std::nullopt},
        ParseCase{"2025-01-31T10:00:00+24:00", std::nullopt},
        ParseCase{"2025-01-31T10:00:00.Z", std::nullopt},
        ParseCase{"2025-01-31T10:00:00Z ", std::nullopt},
        ParseCase{"2025-01-31_10:00:00Z", std::nullopt},
        ParseCase{"25-01-31T10:00:00Z", std::nullopt},
        ParseCase{"2025-1-31T10:00:00Z", std::nullopt},
        ParseCase{"2025-01-31T10:00Z", std::nullopt},
        ParseCase{"", std::nullopt},
        ParseCase{"not a time", std::nullopt}));

TEST(Rfc3339RoundTripTest, FormatThenParseGivesTheSameInstant) {
  // Both styles keep all nanoseconds; anything shorter could not give back the same instant. The
  // second also makes the parser read a space and "+00:00".
  const Style styles[] = {{.fraction = Fraction::Nanos},
                          {.fraction = Fraction::Shortest, .zone = Zone::PlusZero, .separator = ' '}};
  // Runs from about 1906 to 2096, well inside 64-bit nanoseconds. The uneven stride changes the
  // date, time and fraction together and covers instants on both sides of the epoch.
  for (std::int64_t ns = -2'000'000'000'123'456'789; ns < 4'000'000'000'000'000'000; ns += 98'765'432'109'876'543) {
    const system_clock::time_point t{nanoseconds{ns}};
    for (const auto& style : styles) {
      auto text = qel_base::rfc3339::format(t, style);
      auto back = qel_base::rfc3339::parse_time_point(text);
      ASSERT_TRUE(back.has_value()) << text;
      EXPECT_EQ(*back, t) << text;
    }
  }
}

TEST(Rfc3339TimePointTest, RefusesWhatTheClockCannotHold) {
  // A signed 64-bit count of nanoseconds reaches only from 1677 to 2262, so these two years must
  // be refused instead of wrapping around.
  EXPECT_FALSE(qel_base::rfc3339::parse_time_point("9999-12-31T23:59:59Z").has_value());
  EXPECT_FALSE(qel_base::rfc3339::parse_time_point("1000-01-01T00:00:00Z").has_value());
  // Close to the upper end, which falls in April 2262.
  auto ok = qel_base::rfc3339::parse_time_point("2262-01-01T00:00:00Z");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(qel_base::rfc3339::format(*ok), "2262-01-01T00:00:00Z");
}

}  // namespace
