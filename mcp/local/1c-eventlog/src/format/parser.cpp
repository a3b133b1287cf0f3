#include "format/parser.hpp"

#include <cstring>

#include <fmt/format.h>

#include "qel_base/unicode.hpp"

namespace qel_eventlog_server::format::parser {

namespace {

using Position = std::uint64_t;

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

Position find_byte(std::string_view input, Position from, char byte) {
  if (from >= input.size()) return input.size();
  const void* hit = std::memchr(input.data() + from, byte, input.size() - from);
  return hit ? static_cast<Position>(static_cast<const char*>(hit) - input.data()) : input.size();
}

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
    if (cursor.position + 1 >= input.size()) return std::unexpected(BracketError::end());
    cursor.position += 2;
  }
  if (cursor.position >= input.size()) return std::unexpected(BracketError::end());
  const char next = input[cursor.position++];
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
      if (auto text = parse_string(cursor); !text) return std::unexpected(text.error());
    } else if (byte == '{') {
      ++cursor.position;
      if (depth >= kMaxNesting) return std::unexpected(BracketError::invalid(cursor.position));
      if (auto nested = read_value_body(cursor, depth + 1); !nested) return nested;
    } else {
      const Position end = find_terminator(input, cursor.position);
      if (end >= input.size()) return std::unexpected(BracketError::end());
      cursor.position = end + 1;
    }
    if (closed(cursor)) return consume_after_close(cursor);
  }
}

}  // namespace

std::string BracketError::debug_text() const {
  if (kind == Kind::End) return "End";
  return fmt::format("InvalidFormat({})", position);
}

std::expected<std::uint64_t, BracketError> parse_number(BracketCursor& cursor) {
  const auto input = cursor.input;
  std::uint64_t value = 0;
  while (cursor.position < input.size()) {
    const char byte = input[cursor.position++];
    if (is_terminator(byte)) return value;
    if (byte < '0' || byte > '9') return std::unexpected(BracketError::invalid(cursor.position));
    const auto digit = static_cast<std::uint64_t>(byte - '0');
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
    if (quote + 1 >= input.size()) return std::unexpected(BracketError::end());
    const char after = input[quote + 1];
    if (after == '"') {
      doubled = true;
      search = quote + 2;
      continue;
    }
    if (!is_terminator(after)) {
      search = quote + 1;
      continue;
    }
    cursor.position = quote + 2;
    const auto raw = input.substr(start, quote - start);
    if (!is_utf8(raw)) return std::unexpected(BracketError::invalid(cursor.position));
    return doubled ? undouble_quotes(raw) : std::string(raw);
  }
}

std::expected<qel_base::Uuid, BracketError> parse_uuid(BracketCursor& cursor) {
  const auto input = cursor.input;
  const Position end = find_terminator(input, cursor.position);
  if (end >= input.size()) return std::unexpected(BracketError::end());
  const auto token = input.substr(cursor.position, end - cursor.position);
  cursor.position = end + 1;
  const bool plain = token.size() == 32 || token.size() == 36;
  const bool urn = token.size() == 45 && token.starts_with("urn:uuid:");
  if ((!plain && !urn) || !is_ascii(token)) return std::unexpected(BracketError::invalid(cursor.position));
  auto uuid = qel_base::Uuid::parse(token);
  if (!uuid) return std::unexpected(BracketError::invalid(cursor.position));
  return *uuid;
}

std::expected<std::string_view, BracketError> parse_value(BracketCursor& cursor) {
  const auto input = cursor.input;
  const Position start = find_byte(input, cursor.position, '{');
  if (start >= input.size()) return std::unexpected(BracketError::end());
  cursor.position = start + 1;
  if (auto body = read_value_body(cursor, 1); !body) return std::unexpected(body.error());
  return input.substr(start, cursor.position - 1 - start);
}

}  // namespace qel_eventlog_server::format::parser
