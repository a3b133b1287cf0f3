// Cursor primitives over the bracket syntax of 1Cv8.lgf and *.lgp: each reads
// one element together with the ',' or '}' that ends it.
#pragma once

#include <cstdint>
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

std::expected<std::uint64_t, BracketError> parse_number(BracketCursor& cursor);
// A string as it stands between its quotes; `doubled` when it holds doubled
// quotes, which its value has single.
struct RawString {
  std::string_view raw;
  bool doubled = false;
};

std::expected<RawString, BracketError> parse_raw_string(BracketCursor& cursor);
std::string string_value(const RawString& text);
// The same written over `out`, which keeps its room.
void assign_string_value(const RawString& text, std::string& out);
std::expected<std::string, BracketError> parse_string(BracketCursor& cursor);
std::expected<qel_base::Uuid, BracketError> parse_uuid(BracketCursor& cursor);
// Skips to the next '{' and returns the balanced value's raw text.
std::expected<std::string_view, BracketError> parse_value(BracketCursor& cursor);

// The byte the last primitive consumed was '}'.
inline bool closed(const BracketCursor& cursor) {
  return cursor.position > 0 && cursor.input[cursor.position - 1] == '}';
}

}  // namespace qel_eventlog_server::format::parser
