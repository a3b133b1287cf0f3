/*
 * Fixes the exact text the JSON writer produces: escapes, the replacement of broken UTF-8, member
 * order, number forms and indentation. Most tests compare with a literal, and those on broken text
 * and on floats also read the output back with json::parse, so reader and writer have to agree.
 * append_string, which adds one quoted string to an existing buffer, is tested directly at many
 * alignments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "qel_base/json.hpp"

namespace {

using qel_base::json::OrderedValue;
using qel_base::json::Value;
using qel_base::json::write_compact;
using qel_base::json::write_pretty;

TEST(JsonWriteTest, EscapesOnlyWhatJsonRequires) {
  const Value value = std::string("\"\\\b\f\n\r\t\x01\x1f/\x7f\u00e9\U0001F600");
  EXPECT_EQ(write_compact(value), "\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f/\x7f\u00e9\U0001F600\"");
}

TEST(JsonWriteTest, BrokenUtf8IsWrittenAsReplacementCharacters) {
  // The literal is split because "\xFFb" would be read as one longer hex escape. The final E2 82
  // is a cut-off sequence and gives one replacement, not two.
  const Value value = std::string("a\xFF" "b\xE2\x82");
  EXPECT_EQ(write_compact(value), "\"a\uFFFDb\uFFFD\"");
  // surrogate, past U+10FFFF, overlong: none may reach the text
  const std::string written = write_compact(Value(std::string("\xED\xA0\x80|\xF4\x90\x80\x80|\xC0\xAF|\xF0\x9F\x98\x80")));
  // Reading back is itself a check, since the parser refuses a string that is not valid UTF-8.
  auto back = qel_base::json::parse(written);
  ASSERT_TRUE(back.has_value()) << written;
  EXPECT_EQ(back->get<std::string>().find("\xED\xA0"), std::string::npos);
  // The intact character at the end shows that the writer finds its place again after three broken
  // sequences.
  EXPECT_TRUE(back->get<std::string>().ends_with("|\U0001F600"));
}

// Each byte that needs a rule, at every place against the 8-byte words
// the plain runs are read in, between plain bytes and after a prefix the
// output already holds.
TEST(JsonWriteTest, AppendStringEscapesEveryRuleAtEveryOffset) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A broken run gives one U+FFFD as far as it was well-formed: E2 82 gives one, but ED A0 80
  // gives three, as A0 may not follow ED and neither A0 nor 80 can start a sequence. The Cyrillic
  // letter ж is the two bytes D0 B6, so rows of it put non-ASCII bytes into whole words; in D0 D0
  // B6 the first D0 is replaced and the second still starts a ж.
  const Case cases[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\b", "\\b"},
      {"\f", "\\f"},
      {"\n", "\\n"},
      {"\r", "\\r"},
      {"\t", "\\t"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x01", "\\u0001"},
      {"\x1f", "\\u001f"},
      {" ", " "},
      {"/", "/"},
      {"\x7f", "\x7f"},
      {"\u00e9", "\u00e9"},
      {"\u2028\u2029", "\u2028\u2029"},
      {"\U0001F600", "\U0001F600"},
      {"\xFF", "\uFFFD"},
      {"\x80", "\uFFFD"},
      {"\xE2\x82", "\uFFFD"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"Форма.Вызов : Документ.РеализацияТоваровУслуг", "Форма.Вызов : Документ.РеализацияТоваровУслуг"},
      {"Ошибка СУБД:\n''ключ'' = \"9253\" \\ №1…", "Ошибка СУБД:\\n''ключ'' = \\\"9253\\\" \\\\ №1…"},
      {"жжжжжжжж\x80жжжжжжжж", "жжжжжжжж\uFFFDжжжжжжжж"},
      {"жжжжжжж\xD0жжжжжжжж", "жжжжжжж\uFFFDжжжжжжжж"},
      {"жжжжжжж\xD0\xD0\xB6жжж", "жжжжжжж\uFFFDжжжж"},
      {"жжжжжжжж\xC1\xBFжжж", "жжжжжжжж\uFFFD\uFFFDжжж"},
      {"жжжжжжжжж\x1fж", "жжжжжжжжж\\u001fж"},
      {"жжжжжжжж\xD0", "жжжжжжжж\uFFFD"},
  };
  for (const auto& c : cases) {
    // Prefixes of 0 to 17 bytes pass every offset within a word and cross two word borders; the
    // nine bytes behind fill more than one further word.
    for (std::size_t before = 0; before <= 17; ++before) {
      const std::string in = std::string(before, 'a') + c.in + std::string(9, 'b');
      std::string out = "x";
      qel_base::json::append_string(out, in);
      EXPECT_EQ(out, "x\"" + std::string(before, 'a') + c.out + std::string(9, 'b') + "\"")
          << "before " << before << ", case " << testing::PrintToString(c.in);
    }
  }
  std::string empty;
  qel_base::json::append_string(empty, "");
  EXPECT_EQ(empty, "\"\"");
}

TEST(JsonWriteTest, ObjectsOfValueComeInByteOrderOfTheirKeys) {
  const Value value = Value::parse(R"({"b":1,"a":{"z":null,"y":[true,false]},"\u00e9":3,"Z":4})");
  // Keys compare as bytes: Z is 5A, a is 61, b is 62 and é starts with C3, so uppercase comes
  // before lowercase and non-ASCII last.
  EXPECT_EQ(write_compact(value), "{\"Z\":4,\"a\":{\"y\":[true,false],\"z\":null},\"b\":1,\"\u00e9\":3}");
}

TEST(JsonWriteTest, OrderedValueKeepsItsDeclaredOrder) {
  OrderedValue value = OrderedValue::object();
  value["type"] = "x";
  value["msg_id"] = 1;
  // The nested object has to keep its order too, b before a.
  value["payload"] = OrderedValue::object({{"b", 2}, {"a", 1}});
  EXPECT_EQ(write_compact(value), R"({"type":"x","msg_id":1,"payload":{"b":2,"a":1}})");
}

TEST(JsonWriteTest, NumbersKeepTheirKindAndFloatsTheShortestForm) {
  struct Case {
    Value value;
    const char* text;
  };
  // A float keeps ".0" so that it reads back as a float, where the integer 2 is written bare. The
  // switch to an exponent lies between 1e15 and 1e16 for large values and between 0.00001 and 1e-7
  // for small ones. NaN and infinity have no JSON form and become null.
  const Case cases[] = {
      {Value(2.0), "2.0"},
      {Value(-0.0), "-0.0"},
      {Value(0.1), "0.1"},
      {Value(123.456), "123.456"},
      {Value(1e15), "1000000000000000.0"},
      {Value(1e16), "1e16"},
      {Value(1.5e300), "1.5e300"},
      {Value(0.00001), "0.00001"},
      {Value(1e-7), "1e-7"},
      {Value(-2.5e-8), "-2.5e-8"},
      {Value(5e-324), "5e-324"},
      {Value(std::numeric_limits<double>::max()), "1.7976931348623157e308"},
      {Value(std::nan("")), "null"},
      {Value(std::numeric_limits<double>::infinity()), "null"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Value(2), "2"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_compact(c.value), c.text) << c.text;
}

TEST(JsonWriteTest, FloatsReadBackToTheSameDouble) {
  // Values that lose bits if too few digits are written: 0.1 + 0.2 needs all 17, and
  // 2.2250738585072014e-308 is the smallest normal double. The comparison below is exact on
  // purpose.
  const double samples[] = {0.1 + 0.2, 1.0 / 3.0, 6.02214076e23, 2.2250738585072014e-308, 9007199254740993.0, 1e21};
  for (double d : samples) {
    const std::string text = write_compact(Value(d));
    auto back = qel_base::json::parse(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_TRUE(back->is_number_float()) << text;
    EXPECT_EQ(back->get<double>(), d) << text;
  }
}

TEST(JsonWriteTest, PrettyIndentsByTwoSpaces) {
  const Value value = Value::parse(R"({"a":[1,{}],"b":[],"c":{"d":"e"}})");
  // Empty arrays and objects stay on one line at any depth, and no line break follows the last
  // brace.
  EXPECT_EQ(write_pretty(value),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {}\n"
            "  ],\n"
            "  \"b\": [],\n"
            "  \"c\": {\n"
            "    \"d\": \"e\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_pretty(Value::array()), "[]");
  EXPECT_EQ(write_pretty(Value("x")), "\"x\"");
}

}  // namespace
