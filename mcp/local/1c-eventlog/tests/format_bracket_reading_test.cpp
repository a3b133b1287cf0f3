/*
 * Checks the parser's fast reading of the bracket syntax against a plain byte-by-byte one kept in
 * the reference namespace. Both read the same input with cursors of their own, and expect_same
 * demands equal values and end positions, or equal errors. A second comparison sets the parser's
 * UTF-8 check against the library's. The reference borrows the cursor, the error type, closed and
 * the nesting limit from the parser, so a mistake in those would show on both sides and go
 * unnoticed here.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/parser.hpp"
#include "qel_base/unicode.hpp"

namespace qel_eventlog_server::format {
namespace {

// The plain reading of the syntax, byte by byte with the library's UTF-8
// check: the oracle the parser's word-at-a-time reading must agree with.
namespace reference {

using parser::BracketCursor;
using parser::BracketError;
using parser::closed;
using parser::kMaxNesting;
using Position = std::uint64_t;

// Declared early because read_value_body calls it before its definition.
std::expected<std::string, BracketError> parse_string(BracketCursor& cursor);



constexpr bool is_terminator(char c) { return c == ',' || c == '}'; }

// Index of the next ',' or '}' at or after `from`, or the input size.
Position find_terminator(std::string_view input, Position from) {
  const char* data = input.data();
  const Position size = input.size();
  for (Position i = from; i < size; ++i) {
    if (is_terminator(data[i])) return i;
  }
  return size;
}

// Returns the input size both when the byte is absent and when the start lies at or past the end,
// so callers need a single comparison.
Position find_byte(std::string_view input, Position from, char byte) {
  if (from >= input.size()) return input.size();
  const void* hit = std::memchr(input.data() + from, byte, input.size() - from);
  return hit ? static_cast<Position>(static_cast<const char*>(hit) - input.data()) : input.size();
}

// Each pair of quotes becomes one: a""b gives a"b, and four quotes in a row give two. A quote
// without a partner is kept as it is.
std::string undouble_quotes(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    text.push_back(raw[i]);
    if (raw[i] == '"' && i + 1 < raw.size() && raw[i + 1] == '"') ++i;
  }
  return text;
}

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool is_utf8(std::string_view text) { return is_ascii(text) || qel_base::unicode::is_valid_utf8(text); }

// After a value's closing brace: one optional line break, then ',' or '}'.
std::expected<void, BracketError> consume_after_close(BracketCursor& cursor) {
  const auto input = cursor.input;
  if (cursor.position >= input.size()) return std::unexpected(BracketError::end());
  if (input[cursor.position] == '\n') {
    ++cursor.position;
  } else if (input[cursor.position] == '\r') {
    // A carriage return takes the next byte with it, whatever that byte is, so input that ends
    // right after it is incomplete.
    if (cursor.position + 1 >= input.size()) return std::unexpected(BracketError::end());
    cursor.position += 2;
  }
  if (cursor.position >= input.size()) return std::unexpected(BracketError::end());
  const char next = input[cursor.position++];
  // The position has already moved, so the error points just past the offending byte.
  if (!is_terminator(next)) return std::unexpected(BracketError::invalid(cursor.position));
  return {};
}

// Reads the elements of a value whose '{' is already consumed, up to and
// including its closing brace and the terminator after it.
std::expected<void, BracketError> read_value_body(BracketCursor& cursor, unsigned depth) {
  const auto input = cursor.input;
  for (;;) {
    if (cursor.position >= input.size()) return std::unexpected(BracketError::end());
    const char byte = input[cursor.position];
    if (byte == '\n') {
      ++cursor.position;
      continue;
    }
    if (byte == '\r') {
      if (cursor.position + 1 >= input.size()) return std::unexpected(BracketError::end());
      cursor.position += 2;
    } else if (byte == '"') {
      // The qualified name is needed: the cursor's type belongs to the parser's namespace, so an
      // unqualified call would find parser::parse_string too and be ambiguous.
      if (auto text = reference::parse_string(cursor); !text) return std::unexpected(text.error());
    } else if (byte == '{') {
      ++cursor.position;
      // parse_value starts at depth 1, so at most kMaxNesting braces can be open at once, which
      // also bounds the recursion.
      if (depth >= kMaxNesting) return std::unexpected(BracketError::invalid(cursor.position));
      if (auto nested = read_value_body(cursor, depth + 1); !nested) return nested;
    } else {
      // An unquoted element is skipped without a look at its bytes, and it may be empty: in {,}
      // the terminator is found at the current position.
      const Position end = find_terminator(input, cursor.position);
      if (end >= input.size()) return std::unexpected(BracketError::end());
      cursor.position = end + 1;
    }
    // Strings, nested values and plain elements have each consumed the terminator behind them by
    // now, so the question is whether that one closed this value. A lone line feed skips the
    // question through continue.
    if (closed(cursor)) return consume_after_close(cursor);
  }
}

// The terminator is consumed with the number: 42} gives 42 and leaves the position at 3. A
// terminator with no digit before it gives 0.
std::expected<std::uint64_t, BracketError> parse_number(BracketCursor& cursor) {
  const auto input = cursor.input;
  std::uint64_t value = 0;
  while (cursor.position < input.size()) {
    const char byte = input[cursor.position++];
    if (is_terminator(byte)) return value;
    if (byte < '0' || byte > '9') return std::unexpected(BracketError::invalid(cursor.position));
    const auto digit = static_cast<std::uint64_t>(byte - '0');
    // 18446744073709551615 is the largest value that fits. With a final 6 the product
    // 18446744073709551610 still fits, but adding 6 overflows. Leading zeros do no harm, however
    // many there are.
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
        __builtin_add_overflow(value, digit, &value)) {
      return std::unexpected(BracketError::invalid(cursor.position));
    }
  }
  return std::unexpected(BracketError::end());
}

std::expected<std::string, BracketError> parse_string(BracketCursor& cursor) {
  const auto input = cursor.input;
  if (cursor.position >= input.size()) return std::unexpected(BracketError::end());
  if (input[cursor.position++] != '"') return std::unexpected(BracketError::invalid(cursor.position));
  const Position start = cursor.position;
  Position search = start;
  bool doubled = false;
  for (;;) {
    const Position quote = find_byte(input, search, '"');
    // A quote can be judged only by the byte after it, so one at the very end is incomplete input.
    // A search that found nothing returns the size and ends here too.
    if (quote + 1 >= input.size()) return std::unexpected(BracketError::end());
    const char after = input[quote + 1];
    // For "a""b", the quote at 2 is followed by another, so the search resumes at 4. The quote at
    // 5 is followed by a comma: the raw text is a""b, the result a"b, and the position 7.
    if (after == '"') {
      doubled = true;
      search = quote + 2;
      continue;
    }
    // A single quote followed by anything but a terminator belongs to the text and does not end
    // it.
    if (!is_terminator(after)) {
      search = quote + 1;
      continue;
    }
    cursor.position = quote + 2;
    const auto raw = input.substr(start, quote - start);
    // The check runs once the closing quote is known, so unfinished input is reported as such even
    // if its bytes are also broken.
    if (!is_utf8(raw)) return std::unexpected(BracketError::invalid(cursor.position));
    return doubled ? undouble_quotes(raw) : std::string(raw);
  }
}

std::expected<std::string_view, BracketError> parse_value(BracketCursor& cursor) {
  const auto input = cursor.input;
  const Position start = find_byte(input, cursor.position, '{');
  if (start >= input.size()) return std::unexpected(BracketError::end());
  cursor.position = start + 1;
  if (auto body = read_value_body(cursor, 1); !body) return std::unexpected(body.error());
  // The last byte consumed is the terminator, and the extra 1 leaves it out. In x{1,2}, the value
  // starts at 1 and the position ends at 7, giving the five bytes {1,2}. A line break between the
  // brace and the terminator stays in the result. The view points into the input, which must
  // outlive it.
  return input.substr(start, cursor.position - 1 - start);
}

}  // namespace reference


// The word-at-a-time check answers as the library does for every lead and
// second byte, for the third and fourth bytes at their edges, and wherever
// the sequence falls among ASCII words.
TEST(BracketParser, Utf8CheckAgreesWithTheLibrary) {
  // The continuation bytes run from 80 to BF, so these are both ends of that range, their outer
  // neighbours and a plain letter.
  const unsigned char edges[] = {0x41, 0x7F, 0x80, 0xBF, 0xC0};
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      for (unsigned char c : edges) {
        for (unsigned char d : edges) {
          const std::string sequence{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                                     static_cast<char>(d)};
          // With eight-byte words, offset 0 keeps the sequence inside one word, while 5 and 13
          // make it cross a boundary. The odd offsets also get text after the sequence.
          for (std::size_t lead : {0u, 5u, 13u}) {
            const auto text = std::string(lead, 'x') + sequence + (lead % 2 ? "Яz" : "");
            ASSERT_EQ(parser::is_utf8(text), qel_base::unicode::is_valid_utf8(text)) << a << ' ' << b << ' ' << +c << ' ' << +d
                                                                             << ' ' << lead;
            // Cutting after the second byte tests sequences that the end of the text leaves
            // unfinished.
            ASSERT_EQ(parser::is_utf8(text.substr(0, lead + 2)), qel_base::unicode::is_valid_utf8(text.substr(0, lead + 2)));
          }
        }
      }
    }
  }
}

// Cursor positions are compared only after success; after a failure the position inside the error
// counts instead.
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
// edge of overflow read as the plain reading reads them.
TEST(BracketParser, FieldsReadAsThePlainReadingReadsThem) {
  const std::vector<std::string> pieces = {"\"", "{", "}", ",", "\r", "\n", "a", "\xD0\x90", "\xD0"};
  std::vector<std::string> texts = {""};
  // The range from..to holds the texts of the previous length, and each round extends just those
  // by one piece. With nine pieces and six rounds this gives 597871 texts, the empty one included.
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
    // The added quote or brace leads the readers into the body of a string or value, which most
    // generated texts would not open themselves.
    for (const auto& input : {text, "\"" + text, "{" + text}) {
      parser::BracketCursor ours{input, 0}, theirs{input, 0};
      expect_same(parser::parse_string(ours), ours, reference::parse_string(theirs), theirs, input);
      // Each reader moves its cursor, also when it fails, so both go back to the start before the
      // next pair.
      ours.position = theirs.position = 0;
      expect_same(parser::parse_value(ours), ours, reference::parse_value(theirs), theirs, input);
      ours.position = theirs.position = 0;
      expect_same(parser::parse_number(ours), ours, reference::parse_number(theirs), theirs, input);
    }
  }
}

}  // namespace
}  // namespace qel_eventlog_server::format
