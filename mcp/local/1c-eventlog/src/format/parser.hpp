// Cursor primitives over the bracket syntax of 1Cv8.lgf and *.lgp: each reads
// one element together with the ',' or '}' that ends it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

#include "qel_base/uuid.hpp"

namespace qel_eventlog_server::format::parser {

struct BracketCursor {
  std::string_view input;  // borrowed
  std::uint64_t position = 0;

  std::uint64_t length() const { return input.size(); }
};

struct BracketError {
  enum class Kind { End, InvalidFormat };
  Kind kind = Kind::End;
  std::uint64_t position = 0;  // InvalidFormat only

  static BracketError end() { return {}; }
  static BracketError invalid(std::uint64_t at) { return {Kind::InvalidFormat, at}; }
  bool is_end() const { return kind == Kind::End; }
  // "End" or "InvalidFormat(1234)": part of the readers' error texts.
  std::string debug_text() const;
};

// Deeper values are reported as damage at their opening brace.
inline constexpr unsigned kMaxNesting = 256;

// Valid UTF-8, ASCII a word at a time and the usual letters inline.
bool is_utf8(std::string_view text);

namespace detail {
// What ends an element: the ',' before the next one or the '}' of its list.
constexpr bool is_terminator(char c) { return c == ',' || c == '}'; }

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

// High bit set at the first byte of `word` equal to `byte` (bits above it
// may be wrong, the lowest one never is).
constexpr std::uint64_t first_equal(std::uint64_t word, char byte) {
  const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(byte));
  return (x - kOnes) & ~x & (kOnes << 7);
}

static_assert(std::endian::native == std::endian::little, "the word searches read the first byte lowest");

// The first terminator from `from`, or the input's size: eight bytes at a
// time, as the tokens between separators are mostly longer.
inline std::uint64_t find_terminator(std::string_view input, std::uint64_t from) {
  const char* data = input.data();
  const std::uint64_t size = input.size();
  std::uint64_t i = from;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    const std::uint64_t hits = first_equal(word, ',') | first_equal(word, '}');
    if (hits != 0) return i + static_cast<std::uint64_t>(std::countr_zero(hits) / 8);
  }
  for (; i < size; ++i) {
    if (is_terminator(data[i])) return i;
  }
  return size;
}

// The first `byte` from `from`, or the input's size. Most searches end
// within a few words, where a call to memchr costs more than the look.
inline std::uint64_t find_byte(std::string_view input, std::uint64_t from, char byte) {
  const char* data = input.data();
  const std::uint64_t size = input.size();
  const std::uint64_t near = std::min<std::uint64_t>(size, from + 64);
  std::uint64_t i = from;
  for (; i + 8 <= near; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (const std::uint64_t hits = first_equal(word, byte); hits != 0) {
      return i + static_cast<std::uint64_t>(std::countr_zero(hits) / 8);
    }
  }
  for (; i < near; ++i) {
    if (data[i] == byte) return i;
  }
  if (near >= size) return size;
  const void* hit = std::memchr(data + near, byte, size - near);
  return hit ? static_cast<std::uint64_t>(static_cast<const char*>(hit) - data) : size;
}
// Digit by digit with the overflow check, from the cursor.
std::expected<std::uint64_t, BracketError> checked_number(BracketCursor& cursor);
}  // namespace detail

// Inline: a record has a dozen numbers, mostly of a few digits.
[[gnu::always_inline]] inline std::expected<std::uint64_t, BracketError> parse_number(BracketCursor& cursor) {
  // Nineteen digits cannot overflow; longer numbers and damage go to the
  // checking reading, which starts over from the same place.
  constexpr std::size_t kSafeDigits = 19;
  const auto input = cursor.input;
  const std::uint64_t limit = std::min<std::uint64_t>(input.size(), cursor.position + kSafeDigits);
  std::uint64_t value = 0;
  std::uint64_t i = cursor.position;
  for (; i < limit; ++i) {
    const auto digit = static_cast<unsigned>(static_cast<unsigned char>(input[i])) - '0';
    if (digit > 9) break;
    value = value * 10 + digit;
  }
  if (i < input.size() && detail::is_terminator(input[i])) {
    cursor.position = i + 1;
    return value;
  }
  return detail::checked_number(cursor);
}
// A string as it stands between its quotes; `doubled` when it holds doubled
// quotes, which its value has single.
struct RawString {
  std::string_view raw;
  bool doubled = false;

  bool operator==(const RawString&) const = default;
};

std::expected<RawString, BracketError> parse_raw_string(BracketCursor& cursor);
std::string string_value(const RawString& text);
// The same written over `out`, which keeps its room.
void assign_string_value(const RawString& text, std::string& out);
std::expected<std::string, BracketError> parse_string(BracketCursor& cursor);
std::expected<qel_base::Uuid, BracketError> parse_uuid(BracketCursor& cursor);
// Skips to the next '{' and returns the balanced value's raw text.
std::expected<std::string_view, BracketError> parse_value(BracketCursor& cursor);

// The same two readings without the UTF-8 check of the strings they read: a
// caller that checks a whole stretch of bytes at once, and reads again with
// the checks where it fails, gets the same answer for less. Every string
// lies between ASCII quotes, so valid UTF-8 around it makes it valid too.
std::expected<RawString, BracketError> skim_raw_string(BracketCursor& cursor);
std::expected<std::string_view, BracketError> skim_value(BracketCursor& cursor);

// The byte the last primitive consumed was '}'.
inline bool closed(const BracketCursor& cursor) {
  return cursor.position > 0 && cursor.input[cursor.position - 1] == '}';
}

}  // namespace qel_eventlog_server::format::parser
