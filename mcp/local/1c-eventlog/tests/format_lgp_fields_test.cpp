#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/lgp_fields.hpp"
#include "format/parser.hpp"
#include "qel_base/unicode.hpp"

namespace qel_eventlog_server::format::lgp {
namespace {

// The word-at-a-time check answers as the library does for every lead and
// second byte, for the third and fourth bytes at their edges, and wherever
// the sequence falls among ASCII words.
TEST(LgpFields, Utf8CheckAgreesWithTheLibrary) {
  const unsigned char edges[] = {0x41, 0x7F, 0x80, 0xBF, 0xC0};
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      for (unsigned char c : edges) {
        for (unsigned char d : edges) {
          const std::string sequence{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                                     static_cast<char>(d)};
          for (std::size_t lead : {0u, 5u, 13u}) {
            const auto text = std::string(lead, 'x') + sequence + (lead % 2 ? "Яz" : "");
            ASSERT_EQ(is_utf8(text), qel_base::unicode::is_valid_utf8(text)) << a << ' ' << b << ' ' << +c << ' ' << +d
                                                                             << ' ' << lead;
            ASSERT_EQ(is_utf8(text.substr(0, lead + 2)), qel_base::unicode::is_valid_utf8(text.substr(0, lead + 2)));
          }
        }
      }
    }
  }
}

template <typename Value>
void expect_same(const std::expected<Value, parser::BracketError>& ours, const parser::BracketCursor& our_cursor,
                 const std::expected<Value, parser::BracketError>& theirs, const parser::BracketCursor& their_cursor,
                 std::string_view input) {
  ASSERT_EQ(ours.has_value(), theirs.has_value()) << input;
  if (ours) {
    ASSERT_EQ(*ours, *theirs) << input;
    ASSERT_EQ(our_cursor.position, their_cursor.position) << input;
  } else {
    ASSERT_EQ(ours.error().kind, theirs.error().kind) << input;
    ASSERT_EQ(ours.error().position, theirs.error().position) << input;
  }
}

// Every text of up to six pieces of the syntax, a letter, a Cyrillic letter
// and a broken one, tokens of any length up to three words and numbers at the
// edge of overflow read as the parser's own primitives read them.
TEST(LgpFields, FieldsReadAsTheParserReadsThem) {
  const std::vector<std::string> pieces = {"\"", "{", "}", ",", "\r", "\n", "a", "\xD0\x90", "\xD0"};
  std::vector<std::string> texts = {""};
  for (std::size_t from = 0, length = 0; length < 6; ++length) {
    const std::size_t to = texts.size();
    for (std::size_t i = from; i < to; ++i) {
      for (const auto& piece : pieces) texts.push_back(texts[i] + piece);
    }
    from = to;
  }
  for (std::size_t length = 0; length < 24; ++length) {  // tokens longer than a word
    for (const char* after : {",", "}", "\r\n}", "", "Я,1}", "}}"}) texts.push_back(std::string(length, '7') + after + "1}");
  }
  for (const char* number : {"0,", "42}", "1844674407370955161,", "18446744073709551615}", "18446744073709551616,",
                             "0000000000000000000000001,", "12a,", "-1,", "123"}) {
    texts.push_back(number);
  }
  for (const auto& text : texts) {
    for (const auto& input : {text, "\"" + text, "{" + text}) {
      parser::BracketCursor ours{input, 0}, theirs{input, 0};
      expect_same(read_string(ours), ours, parser::parse_string(theirs), theirs, input);
      ours.position = theirs.position = 0;
      expect_same(read_value(ours), ours, parser::parse_value(theirs), theirs, input);
      ours.position = theirs.position = 0;
      expect_same(read_number(ours), ours, parser::parse_number(theirs), theirs, input);
    }
  }
}

}  // namespace
}  // namespace qel_eventlog_server::format::lgp
