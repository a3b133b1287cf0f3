// The properties of a row read out of its props text the way the database's
// JSON reading gives them: escapes resolved, the first of repeated keys,
// null as absent, other values as their text; a text that is no object is
// refused.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "tools/aggregate_by_operation_props.hpp"

namespace qel_techlog_server::testing {
namespace {

using tools::aggregate_by_operation::property_keys;
using tools::aggregate_by_operation::PropertyTexts;
using tools::aggregate_by_operation::PropsScanner;

using Found = std::map<std::string, std::string>;

// No value means the text was refused; an empty map means it was accepted but held none of the
// wanted properties.
std::optional<Found> scan(std::string_view props) {
  PropsScanner scanner;
  PropertyTexts texts;
  if (!scanner.scan(props, texts)) return std::nullopt;
  Found found;
  for (std::size_t slot = 0; slot < texts.size(); ++slot) {
    // A slot has the same index in texts and property_keys. The text is copied so that the result
    // outlives the scanner and the props.
    if (texts[slot]) found.emplace(property_keys[slot], std::string(*texts[slot]));
  }
  return found;
}

TEST(OperationProps, MembersAsTheDatabaseReadsThem) {
  struct Case {
    std::string_view props;
    Found found;
  };
  const Case cases[] = {
      {R"({})", {}},
      {R"({"t:clientID":"7","Usr":"Иванов","Sql":"SELECT 1"})", {{"t:clientID", "7"}, {"Usr", "Иванов"}}},
      {"{\"Context\":\"A : 1 : x();\\nB : 2 : y();\",\"Sdbl\":\"a\\\"b\\\\c\\/d\\te\"}",
       {{"Context", "A : 1 : x();\nB : 2 : y();"}, {"Sdbl", "a\"b\\c/d\te"}}},
      {R"({"Usr":"\u0416\ud83d\ude00\u0000z"})", {{"Usr", std::string("Ж😀\0z", 8)}}},
      {R"({"Usr":"first","Usr":"second"})", {{"Usr", "first"}}},
      {R"({"Usr":null,"Usr":"second","IName":null})", {}},
      {R"({"Func":5,"Module":true,"Method":{"a":["}",1]},"MName":[1,2]})",
       {{"Func", "5"}, {"Module", "true"}, {"Method", R"({"a":["}",1]})"}, {"MName", "[1,2]"}}},
      {R"({"x":{"Usr":"inner"},"y":["Usr","]"],"Usr":"outer"})", {{"Usr", "outer"}}},
      {" { \"Usr\" : \"a\" ,\n\t\"IName\":\"b\" } ", {{"Usr", "a"}, {"IName", "b"}}},
      {R"({"t:client\u0049D":"9","Usr\\":"z"})", {{"t:clientID", "9"}}},
      {R"({"Usr":"a\\","IName":"b"})", {{"Usr", "a\\"}, {"IName", "b"}}},
      {R"({"Usr":"a",})", {{"Usr", "a"}}},
      {R"({"Sdbl":"1234567\"90123456\\","Func":"12345678"})", {{"Sdbl", "1234567\"90123456\\"}, {"Func", "12345678"}}},
  };
  for (const auto& c : cases) {
    const auto found = scan(c.props);
    // Stops here on a refused text, since the next line dereferences the result.
    ASSERT_TRUE(found) << c.props;
    EXPECT_EQ(*found, c.found) << c.props;
  }
}

TEST(OperationProps, RefusesWhatIsNoObject) {
  // Besides texts that are no object, these are objects left unclosed, followed by more text, or
  // lacking a colon, a value or a quoted key. Of the escapes, an unknown letter, too few hex
  // digits and half a surrogate pair are refused, so one bad value rejects the whole row.
  for (const std::string_view props :
       {"", "[]", "\"Usr\"", R"({"Usr" "a"})", R"({"Usr":"a")", R"({"Usr":"a})", R"({"Usr":"a"} x)",
        R"({"Usr":"\q"})", R"({"Usr":"\u12"})", R"({"Usr":"\udc00"})", R"({"Usr":"\ud800x"})", R"({"Usr":})",
        R"({"Usr":{"a":1})", R"({Usr:"a"})"}) {
    EXPECT_FALSE(scan(props)) << props;
  }
}

}  // namespace
}  // namespace qel_techlog_server::testing
