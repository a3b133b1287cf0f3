/*
 * Checks that the report writer turns doubles into JSON number text that reads back as the same
 * value, and that its chained key and value calls build one correct JSON object. The number test
 * walks a table of values; the writer test builds an object and compares the whole text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "qel_exec_reports/reports/text_writer.hpp"

namespace qel_exec_reports::reports {
namespace {

struct NumberCase {
  double value;
  const char* text;
};

TEST(ReportNumber, WritesShortestDigitsInPlainOrExponentForm) {
  const NumberCase cases[] = {
      {3.0, "3.0"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {2.5e-7, "2.5e-7"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-1234.567, "-1234.567"},
      {1234.567, "1234.567"},
      {1.5e300, "1.5e+300"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    const std::string text = report_number_text(c.value);
    EXPECT_EQ(text, c.text) << c.value;
    // NaN and the infinities become null, since JSON has no number for them, so only finite values
    // are read back.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value) << text;
      // -0.0 equals 0.0 in the comparison above, so a lost minus sign would show only here.
      EXPECT_EQ(std::signbit(std::strtod(text.c_str(), nullptr)), std::signbit(c.value)) << text;
    }
  }
}

TEST(TextWriter, SeparatesMembersAndElementsAndEscapesOnlyWhatJsonNeeds) {
  TextWriter out;
  out.begin_object();
  out.key("title").string("Кавычка \" и\nстрока / \x7f \x01");
  out.key("n").integer(-42);
  // 2^64 - 1, the largest 64-bit unsigned value, does not fit a signed 64-bit integer.
  out.key("u").unsigned_integer(18446744073709551615ull);
  out.key("list").text_list({"a", "b"});
  out.key("empty").begin_array();
  out.end_array();
  out.key("gaps").pair_list(std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 2}, {3, 4}});
  out.key("none").optional_number(std::nullopt);
  out.end_object();
  EXPECT_EQ(out.text(),
            "{\"title\":\"Кавычка \\\" и\\nстрока / \x7f \\u0001\",\"n\":-42,\"u\":18446744073709551615,"
            "\"list\":[\"a\",\"b\"],\"empty\":[],\"gaps\":[[1,2],[3,4]],\"none\":null}");
}

}  // namespace
}  // namespace qel_exec_reports::reports
