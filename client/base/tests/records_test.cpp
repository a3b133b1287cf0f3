/*
 * Checks how JSON is decoded into C++ structs and enums, and which error text comes out when it
 * does not fit. The sample types are described by qel_record functions, which list names and
 * member pointers; records::from_text and records::from_value use these to decode straight from
 * text or from a parsed Value. The table cases pair a text with a decode function and an expected
 * outcome, which is "ok" or the full error text. Errors from text carry a position, errors from a
 * Value have none, and the two routes can meet the faults of one input in a different order.
 */
#include "qel_base/records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sample {

enum class Color { Red, Green };

// The Tag argument makes argument-dependent lookup search the namespace of the described type, so
// this overload has to stand beside the type. Any JSON string other than the two listed is an
// unknown variant.
constexpr auto qel_record(qel_base::records::Tag<Color>) {
  return qel_base::records::enum_record<Color>("Color", {{"red", Color::Red}, {"green", Color::Green}});
}

struct Range {
  std::int64_t from = 0;
  std::int64_t to = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

// Read from an array by position, so [1,2] sets from = 1 and to = 2. An object with the member
// names is refused.
constexpr auto qel_record(qel_base::records::Tag<Range>) {
  return qel_base::records::tuple_record("Range", &Range::from, &Range::to);
}

struct Item {
  std::string name;
  // May be missing or null. The width of the integer sets the accepted range, so 300 and -1 are
  // refused as invalid values for u8, while 1.0 is an invalid type.
  std::optional<std::uint8_t> size;
  Color color = Color::Red;
};

constexpr auto qel_record(qel_base::records::Tag<Item>) {
  using namespace qel_base::records;
  // The order here is also the order of the array form: ["a",null,"red"] fills name, size and
  // color. In that form size cannot be left out and needs an explicit null. Unknown members of an
  // object are skipped, as refuse_unknown is not set.
  return struct_record<Item>("Item", required("name", &Item::name), optional("size", &Item::size),
                             required("color", &Item::color));
}

struct Strict {
  std::string a, b, c;
};

constexpr auto qel_record(qel_base::records::Tag<Strict>) {
  using namespace qel_base::records;
  // Members b and c may be absent without an error although they are plain strings. Three known
  // names make the error for an unknown member say "expected one of".
  return struct_record<Strict>("Strict", required("a", &Strict::a), optional("b", &Strict::b), optional("c", &Strict::c))
      .refuse_unknown();
}

struct Pair {
  std::string a, b;
};

constexpr auto qel_record(qel_base::records::Tag<Pair>) {
  using namespace qel_base::records;
  // Two known names give the other wording, "expected `a` or `b`".
  return struct_record<Pair>("Pair", optional("a", &Pair::a), optional("b", &Pair::b)).refuse_unknown();
}

// Brings together the member types that need their own decoding: a list, a map, a free Value, a
// boolean, a float and a UUID.
struct Doc {
  std::vector<Item> items;
  std::map<std::string, Range> ranges;
  qel_base::json::Value extra;
  bool flag = false;
  double weight = 0;
  std::optional<qel_base::Uuid> id;
};

constexpr auto qel_record(qel_base::records::Tag<Doc>) {
  using namespace qel_base::records;
  return struct_record<Doc>("Doc", optional("items", &Doc::items), optional("ranges", &Doc::ranges),
                            optional("extra", &Doc::extra), optional("flag", &Doc::flag),
                            optional("weight", &Doc::weight), optional("id", &Doc::id));
}

}  // namespace sample

namespace {

namespace records = qel_base::records;
using qel_base::json::Value;
using sample::Color;
using sample::Doc;
using sample::Item;
using sample::Range;

template <class T>
std::string text_outcome(std::string_view text) {
  // Reduces the result to one string, so that success and failure fit the same column of the
  // tables.
  auto decoded = records::from_text<T>(text);
  return decoded ? "ok" : decoded.error().text();
}

template <class T>
std::string value_outcome(std::string_view text) {
  // Value::parse throws on malformed JSON and silently keeps the last of repeated keys, so syntax
  // errors and duplicates are tested through the text route.
  auto decoded = records::from_value<T>(Value::parse(text));
  return decoded ? "ok" : decoded.error().text();
}

struct Case {
  std::string text;
  // Holds an instance of text_outcome or value_outcome, which lets one table mix different record
  // types.
  std::function<std::string(std::string_view)> decode;
  std::string outcome;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }
};

class RecordTextTest : public testing::TestWithParam<Case> {};

TEST_P(RecordTextTest, GivesTheFixedTextAtThePositionOfTheFault) {
  const Case& c = GetParam();
  EXPECT_EQ(c.decode(c.text), c.outcome) << c.text;
}

// A scalar of the wrong type is reported at its last character, so the 5 in {"name":5 is at column
// 9. An array or object is reported one column before its bracket, here 8, as it has not been
// entered yet. A missing field is noticed at the closing brace, and an unknown one just before the
// colon, so the space in {"a":"x","c" :1} moves the column from 12 to 13. Decoding goes along with
// reading: a wrong type is reported even if the text breaks off later, and a fourth array element
// counts as trailing characters.
INSTANTIATE_TEST_SUITE_P(
    StructForm, RecordTextTest,
    testing::Values(
        Case{R"({"name":"a","color":"red"})", text_outcome<Item>, "ok"},
        Case{R"({"name":"a","color":"red","size":null,"other":{"deep":[1,{"x":null}]}})", text_outcome<Item>, "ok"},
        Case{R"({"name":5,"color":"red"})", text_outcome<Item>,
             "invalid type: integer `5`, expected a string at line 1 column 9"},
        Case{"{\n  \"name\": 5\n}", text_outcome<Item>, "invalid type: integer `5`, expected a string at line 2 column 11"},
        Case{R"({"name":["a"],"color":"red"})", text_outcome<Item>, "invalid type: sequence, expected a string at line 1 column 8"},
        Case{R"({"name":{},"color":"red"})", text_outcome<Item>, "invalid type: map, expected a string at line 1 column 8"},
        Case{R"({"name":true})", text_outcome<Item>, "invalid type: boolean `true`, expected a string at line 1 column 12"},
        Case{R"({"color":"red"})", text_outcome<Item>, "missing field `name` at line 1 column 15"},
        Case{R"({"name":"a"} )", text_outcome<Item>, "missing field `color` at line 1 column 12"},
        Case{R"({"name":"a","name":"b","color":"red"})", text_outcome<Item>, "duplicate field `name` at line 1 column 18"},
        Case{R"({"name":"a","color":"red","size":300})", text_outcome<Item>,
             "invalid value: integer `300`, expected u8 at line 1 column 36"},
        Case{R"({"name":"a","color":"red","size":-1})", text_outcome<Item>,
             "invalid value: integer `-1`, expected u8 at line 1 column 35"},
        Case{R"({"name":"a","color":"red","size":1.0})", text_outcome<Item>,
             "invalid type: floating point `1.0`, expected u8 at line 1 column 36"},
        Case{"null", text_outcome<Item>, "invalid type: null, expected struct Item at line 1 column 4"},
        Case{R"("x\n")", text_outcome<Item>, R"(invalid type: string "x\n", expected struct Item at line 1 column 5)"},
        Case{R"(["a",null,"red"])", text_outcome<Item>, "ok"},
        Case{R"(["a"])", text_outcome<Item>, "invalid length 1, expected struct Item with 3 elements at line 1 column 5"},
        Case{"[]", text_outcome<Item>, "invalid length 0, expected struct Item with 3 elements at line 1 column 2"},
        Case{R"(["a",null,"red",1])", text_outcome<Item>, "trailing characters at line 1 column 17"},
        Case{R"({"name":5,"color":"red")", text_outcome<Item>,
             "invalid type: integer `5`, expected a string at line 1 column 9"},
        Case{R"({"name":"a","color":"red")", text_outcome<Item>, "EOF while parsing an object at line 1 column 25"},
        Case{R"({"name":"a","color":"red"} x)", text_outcome<Item>, "trailing characters at line 1 column 28"},
        Case{R"({"a":"x","d":1})", text_outcome<sample::Strict>,
             "unknown field `d`, expected one of `a`, `b`, `c` at line 1 column 12"},
        Case{R"({"a":"x","c" :1})", text_outcome<sample::Pair>, "unknown field `c`, expected `a` or `b` at line 1 column 13"},
        Case{R"({"b":"x"})", text_outcome<sample::Strict>, "missing field `a` at line 1 column 9"}));

// The same position rules hold inside containers: in {"ranges":{"r":[1]}} the short tuple is
// noticed at its closing bracket, column 18. The largest unsigned 64-bit number is an integer, so
// for i64 it is an invalid value and not an invalid type. A float member takes a whole number, but
// not a number in quotes. The UUID case carries the message of Uuid::parse behind a fixed prefix.
// Repeated keys are refused both among the fields of the record and inside the free Value.
INSTANTIATE_TEST_SUITE_P(
    OtherForms, RecordTextTest,
    testing::Values(
        Case{R"({"name":"a","color":"blue"})", text_outcome<Item>,
             "unknown variant `blue`, expected `red` or `green` at line 1 column 26"},
        Case{R"({"name":"a","color":5})", text_outcome<Item>, "invalid type: integer `5`, expected enum Color at line 1 column 21"},
        Case{R"({"ranges":{"r":[1,2]}})", text_outcome<Doc>, "ok"},
        Case{R"({"ranges":{"r":[1]}})", text_outcome<Doc>,
             "invalid length 1, expected tuple struct Range with 2 elements at line 1 column 18"},
        Case{R"({"ranges":{"r":{"from":1}}})", text_outcome<Doc>,
             "invalid type: map, expected tuple struct Range at line 1 column 15"},
        Case{R"({"ranges":{"r":[1,"x"]}})", text_outcome<Doc>,
             R"(invalid type: string "x", expected i64 at line 1 column 21)"},
        Case{R"({"ranges":{"r":[1,18446744073709551615]}})", text_outcome<Doc>,
             "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 38"},
        Case{R"({"ranges":[]})", text_outcome<Doc>, "invalid type: sequence, expected a map at line 1 column 10"},
        Case{R"({"items":{}})", text_outcome<Doc>, "invalid type: map, expected a sequence at line 1 column 9"},
        Case{R"({"items":[{"name":"a","color":"red"},{"name":"b"}]})", text_outcome<Doc>,
             "missing field `color` at line 1 column 49"},
        Case{R"({"flag":1})", text_outcome<Doc>, "invalid type: integer `1`, expected a boolean at line 1 column 9"},
        Case{R"({"weight":"1"})", text_outcome<Doc>, R"(invalid type: string "1", expected f64 at line 1 column 13)"},
        Case{R"({"weight":1,"flag":true})", text_outcome<Doc>, "ok"},
        Case{R"({"id":"abcd"})", text_outcome<Doc>,
             "UUID parsing failed: invalid length: expected length 32 for simple format, found 4 at line 1 column 12"},
        Case{R"({"id":7})", text_outcome<Doc>, "invalid type: integer `7`, expected a formatted UUID string at line 1 column 7"},
        Case{R"({"extra":{"k":1,"k":2}})", text_outcome<Doc>, "duplicate field `k` at line 1 column 19"},
        Case{R"({"extra":{"k":1},"extra":2})", text_outcome<Doc>, "duplicate field `extra` at line 1 column 24"}));

// An array with too many elements is worded differently from the text route: its size is already
// known, so the error gives the length 4 instead of pointing at trailing characters.
INSTANTIATE_TEST_SUITE_P(
    FromValue, RecordTextTest,
    testing::Values(
        Case{R"({"name":"a","color":"red","size":3})", value_outcome<Item>, "ok"},
        Case{R"({"color":"red"})", value_outcome<Item>, "missing field `name`"},
        Case{R"({"name":5,"color":"red"})", value_outcome<Item>, "invalid type: integer `5`, expected a string"},
        // members are taken in key order, so "color" is met first
        Case{R"({"name":5,"color":7})", value_outcome<Item>, "invalid type: integer `7`, expected enum Color"},
        Case{"null", value_outcome<Item>, "invalid type: null, expected struct Item"},
        Case{R"(["a"])", value_outcome<Item>, "invalid length 1, expected struct Item with 3 elements"},
        Case{R"(["a",null,"red",1])", value_outcome<Item>, "invalid length 4, expected fewer elements in array"},
        Case{R"({"a":"x","d":1})", value_outcome<sample::Strict>, "unknown field `d`, expected one of `a`, `b`, `c`"},
        Case{R"({"name":"a","color":"blue"})", value_outcome<Item>, "unknown variant `blue`, expected `red` or `green`"},
        Case{R"({"ranges":{"r":[1]}})", value_outcome<Doc>, "invalid length 1, expected tuple struct Range with 2 elements"},
        Case{R"({"id":"a"})", value_outcome<Doc>,
             "UUID parsing failed: invalid length: expected length 32 for simple format, found 1"}));

TEST(RecordsTest, DecodesEveryFormIntoTheRecord) {
  // Mixes the accepted spellings: one item as an object and one as an array, a null size, the
  // largest i64, a whole number for a float member, and a UUID in braces with uppercase digits.
  const char* text = R"({
    "items": [{"name": "a", "size": 7, "color": "green"}, ["b", null, "red"]],
    "ranges": {"x": [-1, 9223372036854775807]},
    "extra": {"n": [1, 2.0, "s"]},
    "flag": true, "weight": 2, "id": "{67E55044-10B1-426F-9247-BB680E5FE0C8}"
  })";
  // Both routes must give the same record, so one set of checks runs over the two results.
  for (const auto& decoded : {records::from_text<Doc>(text), records::from_value<Doc>(Value::parse(text))}) {
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    ASSERT_EQ(decoded->items.size(), 2u);
    EXPECT_EQ(decoded->items[0].name, "a");
    EXPECT_EQ(decoded->items[0].size, 7);
    EXPECT_EQ(decoded->items[0].color, Color::Green);
    EXPECT_EQ(decoded->items[1].size, std::nullopt);
    // The extra parentheses keep the comma inside the braces from splitting the macro arguments.
    EXPECT_EQ(decoded->ranges.at("x"), (Range{-1, 9223372036854775807}));
    EXPECT_EQ(decoded->extra, Value::parse(R"({"n":[1,2.0,"s"]})"));
    // The number was written 2.0 and has to stay a float in the free Value, which the comparison
    // above may not show because equal numbers of different kinds compare equal.
    EXPECT_TRUE(decoded->extra["n"][1].is_number_float());
    EXPECT_TRUE(decoded->flag);
    EXPECT_EQ(decoded->weight, 2.0);
    ASSERT_TRUE(decoded->id.has_value());
    // The braces are gone and the digits are lowercase: to_string has one form, whichever was
    // read.
    EXPECT_EQ(decoded->id->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  }
}

TEST(RecordsTest, ValuesMayKeepTheLastOfDuplicateMembersWhenAsked) {
  // The option reaches down into the free Value, where repeated keys are refused by default; k
  // ends as 2, the later one.
  auto decoded = records::from_text<Doc>(R"({"extra":{"k":1,"k":2}})", {.refuse_duplicates = false});
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  EXPECT_EQ(decoded->extra, Value::parse(R"({"k":2})"));
}

TEST(RecordsTest, NestingLimitCoversSkippedMembers) {
  // Holds 127 opening and 127 closing brackets, 254 characters. Taking 252 from index 1 drops one
  // bracket at each end and leaves 126 levels.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  // The member x is unknown to Item and skipped, yet its levels count: the object and 126 arrays
  // make 127, which is still allowed.
  EXPECT_EQ(text_outcome<Item>(R"({"name":"a","color":"red","x":)" + deep.substr(1, 252) + "}"), "ok");
  // With all 127 arrays the innermost is level 128. The text before the first bracket has 30
  // characters, so the refusal is at column 30 + 127 = 157.
  EXPECT_EQ(text_outcome<Item>(R"({"name":"a","color":"red","x":)" + deep + "}"),
            "recursion limit exceeded at line 1 column 157");
}

}  // namespace
