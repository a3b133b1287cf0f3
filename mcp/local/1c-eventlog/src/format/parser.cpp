/*
 * Reads the primitives of the bracket format (numbers, quoted strings, nested values, UUIDs) from
 * a cursor over a byte window. Each reader starts at its element and leaves the cursor past the
 * terminator, so that the next one can follow directly. The error End means that the bytes ran out
 * before the element was complete, InvalidFormat that a byte or a text was refused. Strings and
 * values come in a checked and a skimming form made from one template, so both find the same
 * boundaries.
 */
#include "format/parser.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "qel_base/unicode.hpp"

namespace qel_eventlog_server::format::parser {

namespace {

using Position = std::uint64_t;

// The top bit of each of eight bytes: a word with none of them set is plain ASCII.
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

using detail::find_byte;
using detail::find_terminator;

// The cursor ends past the terminator. Unchecked, the text's UTF-8 is left
// to the caller.
template <bool kCheckText>
std::expected<RawString, BracketError> scan_string(BracketCursor& cursor) {
  const auto input = cursor.input;
  if (cursor.position >= input.size()) return std::unexpected(BracketError::end());
  // The cursor moves before the comparison, so the position reported is one past the offending
  // byte: 8 for a wrong byte at 7.
  if (input[cursor.position++] != '"') return std::unexpected(BracketError::invalid(cursor.position));
  const Position start = cursor.position;
  Position search = start;
  bool doubled = false;
  for (;;) {
    const Position quote = find_byte(input, search, '"');
    // A quote on the last byte is not taken as closing, since the byte after it decides.
    if (quote + 1 >= input.size()) return std::unexpected(BracketError::end());
    const char after = input[quote + 1];
    if (after == '"') {
      doubled = true;
      search = quote + 2;
      continue;
    }
    if (!detail::is_terminator(after)) {
      // A lone quote belongs to the text and does not set `doubled`, so a text with only such
      // quotes is later copied as it is.
      search = quote + 1;
      continue;
    }
    cursor.position = quote + 2;
    const auto raw = input.substr(start, quote - start);
    if (kCheckText && !is_utf8(raw)) return std::unexpected(BracketError::invalid(cursor.position));
    return RawString{raw, doubled};
  }
}

// Of two quotes in a row, the first is kept and the second skipped, while a lone one passes
// unchanged: a""b"c becomes a"b"c.
void undouble_quotes(std::string_view raw, std::string& text) {
  text.clear();
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    text.push_back(raw[i]);
    if (raw[i] == '"' && i + 1 < raw.size() && raw[i + 1] == '"') ++i;
  }
}

// Called past a value's closing brace. The terminator taken here belongs to the enclosing level,
// and may itself be the brace that closes it.
std::expected<void, BracketError> consume_after_close(BracketCursor& cursor) {
  const auto input = cursor.input;
  if (cursor.position >= input.size()) return std::unexpected(BracketError::end());
  if (input[cursor.position] == '\n') {
    ++cursor.position;
  } else if (input[cursor.position] == '\r') {
    if (cursor.position + 1 >= input.size()) return std::unexpected(BracketError::end());
    cursor.position += 2;
  }
  if (cursor.position >= input.size()) return std::unexpected(BracketError::end());
  const char next = input[cursor.position++];
  if (!detail::is_terminator(next)) return std::unexpected(BracketError::invalid(cursor.position));
  return {};
}

// Reads elements until one ends with this value's closing brace. In {1,{2}}, the inner call takes
// 2}, then the second brace as its terminator; the outer call sees itself closed by that and takes
// the comma. An empty {} reads as one empty token.
template <bool kCheckText>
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
      if (auto text = scan_string<kCheckText>(cursor); !text) return std::unexpected(text.error());
    } else if (byte == '{') {
      ++cursor.position;
      // Each level is a recursive call, so this limit bounds the stack that damaged or hostile
      // nesting can take.
      if (depth >= kMaxNesting) return std::unexpected(BracketError::invalid(cursor.position));
      if (auto nested = read_value_body<kCheckText>(cursor, depth + 1); !nested) return nested;
    } else {
      const Position end = find_terminator(input, cursor.position);
      if (end >= input.size()) return std::unexpected(BracketError::end());
      cursor.position = end + 1;
    }
    if (closed(cursor)) return consume_after_close(cursor);
  }
}

template <bool kCheckText>
std::expected<std::string_view, BracketError> read_value(BracketCursor& cursor) {
  const auto input = cursor.input;
  const Position start = find_byte(input, cursor.position, '{');
  if (start >= input.size()) return std::unexpected(BracketError::end());
  cursor.position = start + 1;
  if (auto body = read_value_body<kCheckText>(cursor, 1); !body) return std::unexpected(body.error());
  // Without the terminator after the value, but with its braces and any line end that stood before
  // the terminator.
  return input.substr(start, cursor.position - 1 - start);
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

// A terminator at once gives 0. Digits without a terminator give End, not the number so far, as
// more digits may follow past the window.
std::expected<std::uint64_t, BracketError> detail::checked_number(BracketCursor& cursor) {
  const auto input = cursor.input;
  std::uint64_t value = 0;
  while (cursor.position < input.size()) {
    const char byte = input[cursor.position++];
    if (detail::is_terminator(byte)) return value;
    if (byte < '0' || byte > '9') return std::unexpected(BracketError::invalid(cursor.position));
    const auto digit = static_cast<std::uint64_t>(byte - '0');
    // Both steps can overflow: 18446744073709551615 still fits, while a last digit of 6 passes the
    // multiplication and fails the addition.
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
        __builtin_add_overflow(value, digit, &value)) {
      return std::unexpected(BracketError::invalid(cursor.position));
    }
  }
  return std::unexpected(BracketError::end());
}

std::string BracketError::debug_text() const {
  if (kind == Kind::End) return "End";
  return fmt::format("InvalidFormat({})", position);
}

bool is_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  // Stops at the start of the first word with a non-ASCII byte. Everything before it is ASCII, so
  // `i` stands between characters and the rest can be checked on its own.
  for (std::uint64_t word; i + 8 <= size; i += 8) {
    std::memcpy(&word, bytes + i, 8);
    if ((word & kHighBits) != 0) break;
  }
  // Past the plain ASCII, a longer rest goes to the vector check, whose call
  // costs more than a short look.
  if (size - i >= 24) return qel_base::unicode::is_valid_utf8(text.substr(i));
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      for (std::uint64_t word; i + 8 <= size; i += 8) {
        std::memcpy(&word, bytes + i, 8);
        if ((word & kHighBits) != 0) break;
      }
    } else if (lead >= 0xC2 && lead <= 0xDF && i + 1 < size && is_continuation(bytes[i + 1])) {
      i += 2;  // Cyrillic and the rest of the two-byte letters
    } else if (((lead >= 0xE1 && lead <= 0xEC) || lead >= 0xEE) && lead <= 0xEF && i + 2 < size &&
               is_continuation(bytes[i + 1]) && is_continuation(bytes[i + 2])) {
      i += 3;  // "№" and the like, away from the overlong and surrogate edges
    } else {
      // Left for the full decoder are the leads E0 and ED, whose second byte has a narrower range,
      // four-byte characters, and sequences that are cut or malformed.
      const auto decoded = qel_base::unicode::decode_at(text, i);
      if (!decoded.valid) return false;
      i += decoded.length;
    }
  }
  return true;
}

std::expected<RawString, BracketError> parse_raw_string(BracketCursor& cursor) { return scan_string<true>(cursor); }

std::expected<RawString, BracketError> skim_raw_string(BracketCursor& cursor) { return scan_string<false>(cursor); }

std::string string_value(const RawString& text) {
  std::string out;
  assign_string_value(text, out);
  return out;
}

// Only a text with doubled quotes needs the walk byte by byte. Both ways write over `out` and can
// reuse its storage.
void assign_string_value(const RawString& text, std::string& out) {
  if (text.doubled) {
    undouble_quotes(text.raw, out);
  } else {
    out.assign(text.raw);
  }
}

std::expected<std::string, BracketError> parse_string(BracketCursor& cursor) {
  auto text = scan_string<true>(cursor);
  if (!text) return std::unexpected(text.error());
  return string_value(*text);
}

std::expected<std::string_view, BracketError> parse_value(BracketCursor& cursor) { return read_value<true>(cursor); }

std::expected<std::string_view, BracketError> skim_value(BracketCursor& cursor) { return read_value<false>(cursor); }

std::expected<qel_base::Uuid, BracketError> parse_uuid(BracketCursor& cursor) {
  const auto input = cursor.input;
  const Position end = find_terminator(input, cursor.position);
  if (end >= input.size()) return std::unexpected(BracketError::end());
  const auto token = input.substr(cursor.position, end - cursor.position);
  cursor.position = end + 1;
  // 32 hex digits, or 36 characters with the hyphens; the prefix of 9 characters before the latter
  // makes 45. Other lengths are refused before the library's parser sees them, so the accepted
  // forms do not depend on how lenient it is.
  const bool plain = token.size() == 32 || token.size() == 36;
  const bool urn = token.size() == 45 && token.starts_with("urn:uuid:");
  if ((!plain && !urn) || !is_ascii(token)) return std::unexpected(BracketError::invalid(cursor.position));
  auto uuid = qel_base::Uuid::parse(token);
  if (!uuid) return std::unexpected(BracketError::invalid(cursor.position));
  return *uuid;
}

}  // namespace qel_eventlog_server::format::parser
