/*
 * Checks the bracket parser's primitives for numbers, strings, UUIDs and nested values against
 * tables of short inputs. Each input is read from position 0 and the result is flattened to one
 * string holding the value and the cursor's final position, or the error, so a single comparison
 * covers both. The tables also keep apart input that ends too soon, reported as End, and input
 * that is damaged, reported with a position.
 */
#include <gtest/gtest.h>

#include <string>

#include "format/parser.hpp"

namespace qel_eventlog_server::format::parser {
namespace {

using namespace std::string_literals;

// "End", "InvalidFormat(n)" or "ok:<value>|<position>".
template <typename Read>
std::string outcome(std::string_view input, Read read) {
  BracketCursor cursor{input, 0};
  // The read moves the cursor, so the position printed below is the one after the value and its
  // delimiter: "12}" gives 12 and position 3.
  auto result = read(cursor);
  if (!result) return result.error().debug_text();
  // Chosen at compile time because the three result types turn into text in different ways, and a
  // branch for another type would not compile.
  if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, std::uint64_t>) {
    return "ok:" + std::to_string(*result) + "|" + std::to_string(cursor.position);
  } else if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, qel_base::Uuid>) {
    return "ok:" + result->to_string() + "|" + std::to_string(cursor.position);
  } else {
    return "ok:" + std::string(*result) + "|" + std::to_string(cursor.position);
  }
}

struct Case {
  std::string input;
  std::string expected;
};

TEST(BracketParser, Numbers) {
  const Case cases[] = {
      {",", "ok:0|1"},
      {"12}", "ok:12|3"},
      {"12a,", "InvalidFormat(3)"},
      {"-1,", "InvalidFormat(1)"},
      {"18446744073709551615,", "ok:18446744073709551615|21"},
      {"18446744073709551616,", "InvalidFormat(20)"},
      {"12", "End"},
  };
  // An empty number reads as 0. Without a delimiter the answer is End, since more digits could
  // follow. The largest 64-bit value passes, and one more fails at its twentieth digit, where it
  // overflows.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input, parse_number), c.expected) << c.input;
}

TEST(BracketParser, Strings) {
  const Case cases[] = {
      {R"("",)", "ok:|3"},
      {R"("a""b",)", "ok:a\"b|7"},
      {R"("""")"s + "}", "ok:\"|5"},
      {R"("a"b",)", "ok:a\"b|6"},
      {R"("a"",)", "End"},
      {"\"x\r\ny\",", "ok:x\r\ny|7"},
      {"abc,", "InvalidFormat(1)"},
      {"", "End"},
      {"\"\xff\",", "InvalidFormat(4)"},
      {R"("{}",)", "ok:{}|5"},
  };
  // A quote closes the string only when a delimiter follows, so the lone quote in "a"b" is kept as
  // text. In "a"", the two quotes form a pair, nothing closes the string, and the result is End.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input, parse_string), c.expected) << c.input;
}

TEST(BracketParser, Uuids) {
  const std::string same = "ok:3f2504e0-4f89-11d3-9a0c-0305e82c3301|";
  const Case cases[] = {
      {"3f2504e0-4f89-11d3-9a0c-0305e82c3301,", same + "37"},
      {"3F2504E0-4F89-11D3-9A0C-0305E82C3301,", same + "37"},
      {"urn:uuid:3f2504e0-4f89-11d3-9a0c-0305e82c3301}", same + "46"},
      {"3f2504e04f8911d39a0c0305e82c3301,", same + "33"},
      {"3f2504e0,", "InvalidFormat(9)"},
      {"{3f2504e0-4f89-11d3-9a0c-0305e82c3301},", "InvalidFormat(38)"},
      {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", "End"},
  };
  // Every accepted spelling comes out in lower case with hyphens. The braced form fails because
  // the closing brace ends the token at 38.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input, parse_uuid), c.expected) << c.input;
}

TEST(BracketParser, Values) {
  const Case cases[] = {
      {"\r\n{0,0},1", "ok:{0,0}|8"},
      {"{},", "ok:{}|3"},
      {"{1}\r\n,", "ok:{1}\r\n|6"},
      {"{1}x", "InvalidFormat(4)"},
      {"{1}", "End"},
      {"{1}\r", "End"},
      {R"({1,"a}b"},)", "ok:{1,\"a}b\"}|10"},
      {"{{\"U\"}\r\n},", "ok:{{\"U\"}\r\n}|10"},
      {"{1\r}\n,", "ok:{1\r}\n|6"},
      {"x,y{2}}", "ok:{2}|7"},
      {"{\"a,", "End"},
      {"no brace", "End"},
  };
  // Text before the first brace is skipped, and line breaks after the closing brace stay in the
  // value. A brace inside quotes does not count towards nesting.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input, parse_value), c.expected) << c.input;
}

// Exactly kMaxNesting levels are read. With 100,000 the error comes at the first brace past the
// limit, hence kMaxNesting + 1, long before the input ends.
TEST(BracketParser, DeepNestingIsDamageNotAStackOverflow) {
  const std::string at_limit = std::string(kMaxNesting, '{') + std::string(kMaxNesting, '}') + ",";
  EXPECT_EQ(outcome(at_limit, parse_value).substr(0, 3), "ok:");
  const std::string deep = std::string(100'000, '{') + std::string(100'000, '}') + ",";
  EXPECT_EQ(outcome(deep, parse_value), "InvalidFormat(" + std::to_string(kMaxNesting + 1) + ")");
}

}  // namespace
}  // namespace qel_eventlog_server::format::parser
