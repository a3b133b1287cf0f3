/*
 * Walks UTF-8 log text by byte offset to find where a value, a line or a placeholder ends, keeping
 * no state between calls. For one value, token_end sends quoted text to closing_quote_end, which
 * tries the doubled-quote form first, and bare text to find_space_or, which decodes characters to
 * spot Unicode whitespace. Ends are exclusive.
 */
#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "log_mask_detail.hpp"

namespace qel_observability::log_mask {

namespace detail {

bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// Needs pos inside the text, on a character's first byte. The bytes C2 A0 give 0x02, then (0x02 <<
// 6) | 0x20 = 0xA0, the no-break space.
char32_t char_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  std::size_t len = 1;
  char32_t c = lead;
  if (lead >= 0xF0) {
    len = 4, c = lead & 0x07;
  } else if (lead >= 0xE0) {
    len = 3, c = lead & 0x0F;
  } else if (lead >= 0xC0) {
    len = 2, c = lead & 0x1F;
  } else {
    return lead;  // ASCII, or a stray continuation byte that is never whitespace
  }
  if (pos + len > text.size()) return 0xFFFD;
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (byte(pos + i) & 0x3F);
  return c;
}

// Needs pos above 0, since it starts at pos - 1 and steps back over continuation bytes.
std::size_t char_before(std::string_view text, std::size_t pos) {
  std::size_t i = pos - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

std::size_t find_space_or(std::string_view text, std::size_t pos, std::string_view stops) {
  for (std::size_t i = pos; i < text.size(); ++i) {
    const char ch = text[i];
    if (stops.find(ch) != std::string_view::npos) return i;
    // Continuation bytes are skipped because one can equal a whitespace code: the letter U+0420 is
    // D0 A0, and A0 alone would read as a no-break space.
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80 && is_whitespace(char_at(text, i))) return i;
  }
  return text.size();
}

std::vector<Placed> placed_spans(std::string_view text) {
  // The longest of the program's placeholders is well within this reach.
  constexpr std::string_view kOpen = "[скрыто: ";
  constexpr std::size_t kMaxLength = 96;
  std::vector<Placed> placed;
  for (std::size_t at = text.find(kOpen); at != std::string_view::npos; at = text.find(kOpen, at + 1)) {
    const std::size_t close = text.substr(at, kMaxLength).find(']');
    if (close == std::string_view::npos) continue;
    placed.push_back({at, at + close + 1});
    // Moves to the closing bracket, so spans come out in order without overlap, as replace_all
    // needs when it copies the text between them.
    at += close;
  }
  return placed;
}

bool meets_placed(const std::vector<Placed>& placed, std::size_t start, std::size_t end) {
  // Ranges that only touch do not meet: 5..9 and 9..12 share no byte.
  return std::ranges::any_of(placed, [&](const Placed& p) { return p.start < end && start < p.end; });
}

std::string lowercase(std::string_view text) {
  std::string out;
  // The root locale keeps the result independent of the system language. The byte length may
  // change, so offsets do not carry over to the original.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace detail

namespace {

// A literal inside a logged property's string, whose quotes the log doubles
// (Sql='… PASSWORD = ''x'', …'; its own quote written ''''): where its
// closing pair ends on its line; none where `pos` opens no such literal.
std::optional<std::size_t> doubled_literal_end(std::string_view text, std::size_t pos) {
  const char quote = text[pos];
  if (pos + 2 >= text.size() || text[pos + 1] != quote || text[pos + 2] == quote ||
      std::string_view(" \t\r\n").find(text[pos + 2]) != std::string_view::npos) {
    return std::nullopt;
  }
  for (std::size_t i = pos + 2; i < text.size() && text[i] != '\n' && text[i] != '\r'; ++i) {
    if (text[i] != quote) continue;
    // Four quotes are one escaped quote inside the literal: 3 added here and 1 by the loop step
    // over them.
    if (i + 4 <= text.size() && text.substr(i, 4).find_first_not_of(quote) == std::string_view::npos) {
      i += 3;
    } else if (i + 1 < text.size() && text[i + 1] == quote) {
      return i + 2;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> closing_quote_end(std::string_view text, std::size_t pos) {
  // Tried first because the ordinary scan would take the opening pair of ''x'' for an empty value
  // and return 2 instead of 5.
  if (const auto doubled = doubled_literal_end(text, pos)) return doubled;
  const char quote = text[pos];
  std::size_t i = pos + 1;
  while (i < text.size()) {
    if (text[i] == '\\') {
      i += 2;  // the escaped byte is ordinary; bytes after a multi-byte lead are never quotes
    } else if (text[i] == quote) {
      if (i + 1 < text.size() && text[i + 1] == quote) {
        i += 2;
      } else {
        return i + 1;
      }
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

std::size_t token_end(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  // An unclosed quote takes the rest of the text as its value.
  if (detail::is_quote(text[pos])) return closing_quote_end(text, pos).value_or(text.size());
  return detail::find_space_or(text, pos, ";");
}

std::size_t line_end(std::string_view text, std::size_t pos) {
  const std::size_t end = text.find_first_of("\n\r;", pos);
  return end == std::string_view::npos ? text.size() : end;
}

}  // namespace qel_observability::log_mask
