// The overload episode's closing report and the shared time texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "qel_executor/collector/overload/overload.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_executor::collector::overload {
namespace {

// Both the day-length cases and the local-midnight case are built from this value, so it has to
// fall exactly on a UTC day boundary.
constexpr std::int64_t kMidnight = 1704067200;  // 2024-01-01T00:00:00Z

TEST(OverloadTexts, FormatDays) {
  struct Case {
    std::int64_t start;
    std::int64_t end;
    std::int64_t offset;
    std::string text;
  };
  constexpr std::int64_t d = 86400;
  // Exact multiples of a day count as days even when the start is second 7, and the noun follows
  // Russian plural rules: 21 takes the singular, 11 does not. A span that starts at local midnight
  // and runs past one day is rounded up, so 2 days 15 hours gives 3. The other spans show whole
  // hours: 5400 s gives 1, and an end before the start gives 0.
  for (const Case& c : {Case{7, 7 + d, 0, "1 сутки"}, Case{7, 7 + 2 * d, 0, "2 суток"}, Case{7, 7 + 5 * d, 0, "5 суток"},
                        Case{7, 7 + 11 * d, 0, "11 суток"}, Case{7, 7 + 21 * d, 0, "21 сутки"},
                        Case{kMidnight + 7, kMidnight + 7 + 5400, 0, "1 ч"}, Case{kMidnight + 10, kMidnight, 0, "0 ч"},
                        Case{kMidnight, kMidnight + 2 * d + 15 * 3600, 0, "3 суток"},
                        // Local midnight three hours east of UTC.
                        Case{kMidnight - 3 * 3600, kMidnight - 3 * 3600 + d + 3600, 3 * 3600, "2 суток"},
                        Case{kMidnight, kMidnight + 3600, 0, "1 ч"}}) {
    EXPECT_EQ(format_days(c.start, c.end, c.offset), c.text) << c.start << ".." << c.end;
  }
  // The real difference overflows int64, so the expected length stops at INT64_MAX seconds.
  EXPECT_EQ(format_days(INT64_MIN, INT64_MAX, 0), fmt::format("{} ч", INT64_MAX / 3600));
}

TEST(OverloadTexts, FormatMinuteShiftsByTheOffset) {
  EXPECT_EQ(format_minute(kMidnight + 3 * 3600 + 5 * 60 + 59, 0), "01.01.2024 03:05");
  EXPECT_EQ(format_minute(kMidnight, -3600), "31.12.2023 23:00");
  // A time too large for the calendar comes back as its plain number.
  EXPECT_EQ(format_minute(INT64_MAX, 0), std::to_string(INT64_MAX));
  EXPECT_EQ(format_clock(INT64_MIN), std::to_string(INT64_MIN));
}

TEST(OverloadTexts, SeriesSuffixOrderIsStable) {
  std::vector<std::string> names{"x.p95_ms", "x.avg_ms", "b", "x.count", "a.zz", "count"};
  // The sort has to be stable: "x.count" and "count" rank equal and keep their input order, as do
  // the unranked "b" and "a.zz".
  std::ranges::stable_sort(names, series_suffix_order);
  EXPECT_EQ(names, (std::vector<std::string>{"x.count", "count", "x.avg_ms", "x.p95_ms", "b", "a.zz"}));
}

TEST(OverloadTexts, ClosingReport) {
  struct Case {
    bool resumed;
    std::uint64_t lost_at_start;
    std::uint64_t dropped;
    std::string tail;
    std::uint64_t lost;
  };
  // The loss is the drop counter now minus its value at the start, never below zero: 25 - 10 = 15,
  // while 4 against 10 gives 0.
  for (const Case& c : {Case{false, 10, 10, "no data lost", 0}, Case{false, 10, 4, "no data lost", 0},
                        Case{false, 10, 25, "15 oldest points dropped over the memory limit", 15},
                        Case{true, 3, 3, "no more data lost", 0},
                        Case{true, 3, 5, "2 more oldest points dropped after writes resumed", 2}}) {
    qel_observability::testing::ScopedCapture logs;
    report_overload_end({"C", kMidnight, c.lost_at_start, 4, c.resumed}, kMidnight + 600, c.dropped);
    const auto events = logs->with_target("qel::collector");
    ASSERT_EQ(events.size(), 1u);
    const auto& e = events[0];
    EXPECT_EQ(e.level, qel_observability::Level::Warn);
    const std::string expected =
        c.resumed ? fmt::format("disk C: calm again at {} (overloaded since {}); {}", format_clock(kMidnight + 600),
                                format_clock(kMidnight), c.tail)
                  : fmt::format("disk C: overloaded from {} to {}; metric writes were postponed, {}",
                                format_clock(kMidnight), format_clock(kMidnight + 600), c.tail);
    EXPECT_EQ(e.message, expected);
    EXPECT_EQ(e.field_text("lost_points"), std::to_string(c.lost));
    EXPECT_EQ(e.field("locked_batches") != nullptr, !c.resumed);
  }
}

}  // namespace
}  // namespace qel_executor::collector::overload
