/*
 * Fixes what the JSON reader accepts, how it words a refusal and which position it gives. Bad
 * texts run as a table through one parameterised test, while the tests after it read good texts
 * and compare the result with literal values or with Value::parse, the parser that comes with the
 * value type. Messages and positions are compared exactly, so a change in the order in which the
 * reader looks at characters can break cases here although the same texts are still refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "qel_base/json.hpp"

namespace {

using qel_base::json::ErrorCategory;
using qel_base::json::parse;
using qel_base::json::ReadOptions;
using qel_base::json::Value;

struct Refusal {
  std::string text;
  std::string error;  // Error::text()
  ErrorCategory category;
  // GoogleTest finds this by argument-dependent lookup and shows the JSON text as the parameter of
  // a failing case.
  friend void PrintTo(const Refusal& r, std::ostream* os) { *os << r.text; }
};

class JsonRefusalTest : public testing::TestWithParam<Refusal> {};

TEST_P(JsonRefusalTest, NamesTheFaultAndWhereItIs) {
  const Refusal& c = GetParam();
  auto parsed = parse(c.text);
  // Has to be fatal: error() may be read only when the result holds no value.
  ASSERT_FALSE(parsed.has_value()) << c.text;
  EXPECT_EQ(parsed.error().text(), c.error) << c.text;
  EXPECT_EQ(parsed.error().category, c.category) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, JsonRefusalTest,
    testing::Values(
        Refusal{R"({"type":"a","type":"b"})", "duplicate field `type` at line 1 column 18", ErrorCategory::Data},
        Refusal{"{\n  \"a\": 1,\n  \"a\": 2\n}", "duplicate field `a` at line 3 column 5", ErrorCategory::Data},
        Refusal{R"({"a":{"b":1,"b":2}})", "duplicate field `b` at line 1 column 15", ErrorCategory::Data},
        Refusal{R"({"a":1} x)", "trailing characters at line 1 column 9", ErrorCategory::Syntax},
        Refusal{R"({"a":1}})", "trailing characters at line 1 column 8", ErrorCategory::Syntax},
        Refusal{"nulll", "trailing characters at line 1 column 5", ErrorCategory::Syntax},
        Refusal{"1 2", "trailing characters at line 1 column 3", ErrorCategory::Syntax},
        Refusal{"{} \f", "trailing characters at line 1 column 4", ErrorCategory::Syntax},
        Refusal{"\xEF\xBB\xBF{}", "expected value at line 1 column 1", ErrorCategory::Syntax},
        Refusal{"", "EOF while parsing a value at line 1 column 0", ErrorCategory::Eof},
        Refusal{"  \n ", "EOF while parsing a value at line 2 column 1", ErrorCategory::Eof},
        Refusal{"{", "EOF while parsing an object at line 1 column 1", ErrorCategory::Eof},
        Refusal{R"({"a")", "EOF while parsing an object at line 1 column 4", ErrorCategory::Eof},
        Refusal{R"({"a":)", "EOF while parsing a value at line 1 column 5", ErrorCategory::Eof},
        Refusal{R"({"a":1)", "EOF while parsing an object at line 1 column 6", ErrorCategory::Eof},
        Refusal{R"({"a":1,)", "EOF while parsing a value at line 1 column 7", ErrorCategory::Eof},
        Refusal{"[", "EOF while parsing a list at line 1 column 1", ErrorCategory::Eof},
        Refusal{"[1", "EOF while parsing a list at line 1 column 2", ErrorCategory::Eof},
        Refusal{"[1,", "EOF while parsing a value at line 1 column 3", ErrorCategory::Eof},
        Refusal{R"(["ab)", "EOF while parsing a string at line 1 column 4", ErrorCategory::Eof},
        Refusal{"tr", "EOF while parsing a value at line 1 column 2", ErrorCategory::Eof},
        Refusal{"trux", "expected ident at line 1 column 4", ErrorCategory::Syntax},
        Refusal{"x", "expected value at line 1 column 1", ErrorCategory::Syntax},
        Refusal{R"({"a":})", "expected value at line 1 column 6", ErrorCategory::Syntax},
        Refusal{"[,1]", "expected value at line 1 column 2", ErrorCategory::Syntax},
        Refusal{"{1:2}", "key must be a string at line 1 column 2", ErrorCategory::Syntax},
        Refusal{R"({"a":1,2:3})", "key must be a string at line 1 column 8", ErrorCategory::Syntax},
        Refusal{"[1,]", "trailing comma at line 1 column 4", ErrorCategory::Syntax},
        Refusal{R"({"a":1, })", "trailing comma at line 1 column 9", ErrorCategory::Syntax},
        Refusal{R"({"a" 1})", "expected `:` at line 1 column 6", ErrorCategory::Syntax},
        Refusal{R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8", ErrorCategory::Syntax},
        Refusal{"[1 2]", "expected `,` or `]` at line 1 column 4", ErrorCategory::Syntax},
        Refusal{"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3",
                ErrorCategory::Syntax},
        Refusal{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0",
                ErrorCategory::Syntax},
        Refusal{R"("\x")", "invalid escape at line 1 column 3", ErrorCategory::Syntax},
        Refusal{R"("\u12g4")", "invalid escape at line 1 column 6", ErrorCategory::Syntax},
        Refusal{R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 8", ErrorCategory::Syntax},
        Refusal{R"("\udc00")", "invalid unicode code point at line 1 column 7", ErrorCategory::Syntax},
        Refusal{"\"\xFF\"", "invalid unicode code point at line 1 column 2", ErrorCategory::Syntax},
        Refusal{"-", "invalid number at line 1 column 1", ErrorCategory::Syntax},
        Refusal{"[1.]", "invalid number at line 1 column 4", ErrorCategory::Syntax},
        Refusal{"1e999", "number out of range at line 1 column 5", ErrorCategory::Syntax},
        Refusal{"// note\n{}", "expected value at line 1 column 1", ErrorCategory::Syntax}));

TEST(JsonReadTest, AcceptsOnlyJsonWhitespaceAroundTheValue) {
  // Covers the four whitespace characters JSON knows, on both sides of the value; form feed is
  // refused in the table above.
  auto parsed = parse(" \t\r\n{\"a\":[1, 2]}\r\n\t ");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  EXPECT_EQ(*parsed, Value::parse(R"({"a":[1,2]})"));
}

TEST(JsonReadTest, DuplicatesMayBeAllowedAndThenTheLastWins) {
  // The option has to be switched off by name, since parse without options refuses repeated keys.
  // The later "a" replaces the number with an array, so the type changes along with the value.
  auto parsed = parse(R"({"a":1,"b":{"c":true},"a":[2]})", ReadOptions{.refuse_duplicates = false});
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  EXPECT_EQ(*parsed, Value::parse(R"({"a":[2],"b":{"c":true}})"));
}

std::string nested(std::size_t depth, char open, char close, const std::string& inner) {
  // nested(2, '[', ']', "1") gives [[1]]; an empty inner text leaves the innermost array empty.
  return std::string(depth, open) + inner + std::string(depth, close);
}

TEST(JsonReadTest, NestingCountsTheOutermostLevelAsOne) {
  // By default 127 levels are read and the 128th is refused at the bracket that opens it, hence
  // column 128. The category is Data although the text is well-formed JSON.
  EXPECT_TRUE(parse(nested(127, '[', ']', "")).has_value());
  auto too_deep = parse(nested(128, '[', ']', ""));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().text(), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(too_deep.error().category, ErrorCategory::Data);

  // Builds {"k":{"k":{"k":1}}}, exactly three levels, which a max_depth of 3 still admits. The
  // array put around it below makes the innermost object the fourth level: one bracket, twice the
  // five characters of {"k": and then the brace give column 12.
  std::string objects;
  for (int i = 0; i < 3; ++i) objects += "{\"k\":";
  objects += "1}}}";
  EXPECT_TRUE(parse(objects, ReadOptions{.max_depth = 3}).has_value());
  auto past = parse("[" + objects + "]", ReadOptions{.max_depth = 3});
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().text(), "recursion limit exceeded at line 1 column 12");
}

TEST(JsonReadTest, NumbersKeepTheirLexicalKindAndFullRange) {
  struct Case {
    const char* text;
    Value::value_t kind;
  };
  // The spelling decides the kind: a fraction or an exponent makes a float even when the value is
  // whole, and a minus sign makes a signed integer. The long numbers sit at the edges:
  // 18446744073709551615 is the largest 64-bit unsigned value, and one more is read as a float
  // instead of being refused.
  const Case cases[] = {
      {"2", Value::value_t::number_unsigned},
      {"-2", Value::value_t::number_integer},
      {"2.0", Value::value_t::number_float},
      {"2e0", Value::value_t::number_float},
      {"-9223372036854775808", Value::value_t::number_integer},
      {"18446744073709551615", Value::value_t::number_unsigned},
      {"18446744073709551616", Value::value_t::number_float},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->type(), c.kind) << c.text;
  }
  // Dereferenced without a check because the loop above has already asserted that this text and
  // the next are accepted.
  EXPECT_EQ(parse("-9223372036854775808")->get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse("18446744073709551615")->get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse("[2.5]")->at(0).get<double>(), 2.5);
}

// Each value's kind, depth first, so that 0 and -0 or 1 and 1.0 tell apart.
void kinds(const Value& value, std::string& out) {
  out += std::to_string(static_cast<int>(value.type()));
  // -0.0 and 0.0 compare equal, so the sign bit has to be recorded separately.
  if (value.is_number_float() && std::signbit(value.get<double>())) out += '-';
  if (value.is_structured()) {
    // For an array items() supplies the index as the key, so the position of an element enters the
    // string as well.
    for (const auto& [key, item] : value.items()) {
      out += key;
      kinds(item, out);
    }
  }
}

TEST(JsonReadTest, ReadsEachValueAsTheLexerOfTheTypeDoes) {
  // Picked for places where a second parser could drift from the first: minus zero as an integer
  // and as a float, "-0" inside a string where it is plain text, empty and unsorted members, and
  // integers just inside and just past 64 bits. 1e-400 is too small for a double and still
  // accepted, while the table above refuses 1e999.
  const char* texts[] = {
      "0", "-0", "[0,-0]", "[-0.0,0.0,-0e1]", R"({"d":"2024-05-01","n":0})", R"({"d":"a -0 b","n":0})",
      R"({"b":1,"a":{"z":[],"y":{}},"c":-1})", R"([1e-400,1.5e300,123456789012345678,-9223372036854775807])",
      R"({"k":"\u0000\"\\\t\u00e9\ud83d\ude00","":null,"t":true,"f":false})",
      "[18446744073709551616,-9223372036854775809,99999999999999999999999]",
  };
  for (const char* text : texts) {
    auto parsed = parse(text);
    ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error().text();
    const Value expected = Value::parse(text);
    // dump() compares the content, but a signed and an unsigned 2 print alike, so kinds() compares
    // the types as well.
    EXPECT_EQ(parsed->dump(), expected.dump()) << text;
    std::string got;
    std::string want;
    kinds(*parsed, got);
    kinds(expected, want);
    EXPECT_EQ(got, want) << text;
  }
}

TEST(JsonReadTest, StringsAreUnescapedToUtf8) {
  // The raw literal hands the escapes to the parser unchanged, whereas in the expected strings
  // below the compiler resolves them. The pair d83d de00 has to join into the single character
  // U+1F600, and \/ into a plain slash.
  auto parsed = parse(R"(["\u00e9\ud83d\ude00\n\/", "é"])");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  EXPECT_EQ(parsed->at(0).get<std::string>(), "\u00e9\U0001F600\n/");
  EXPECT_EQ(parsed->at(1).get<std::string>(), "\u00e9");
}

TEST(JsonErrorTest, TextHasNoPositionWhenThereIsNone) {
  // Built without a line or column, as for a fault found in a value that has no source text;
  // text() then leaves out the "at line" part.
  qel_base::json::Error error{ErrorCategory::Data, "missing field `ts`"};
  EXPECT_EQ(error.text(), "missing field `ts`");
  error.line = 2;
  error.column = 7;
  EXPECT_EQ(error.text(), "missing field `ts` at line 2 column 7");
}

}  // namespace
