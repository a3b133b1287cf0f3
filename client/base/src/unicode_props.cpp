/*
 * Classifies code points by their ICU properties and uses the results to escape and trim UTF-8
 * text. The text functions walk forward one decoded character at a time and advance by the length
 * the decoder reports, so multi-byte characters stay whole. Trimming returns views into the
 * caller's text, which must outlive them.
 */
#include <unicode/uchar.h>

#include <fmt/format.h>

#include "qel_base/unicode.hpp"

namespace qel_base::unicode {
namespace {

UChar32 icu(char32_t c) { return static_cast<UChar32>(c); }

}  // namespace

bool is_white_space(char32_t c) { return u_hasBinaryProperty(icu(c), UCHAR_WHITE_SPACE) != 0; }

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(icu(c), UCHAR_ALPHABETIC) != 0; }

bool is_numeric(char32_t c) {
  // Includes letter-like numbers and fractions such as U+00BD, which is_word_char does not accept.
  return (U_GET_GC_MASK(icu(c)) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_word_char(char32_t c) {
  // Connector punctuation brings in the underscore; marks keep combining accents inside a word.
  return is_alphabetic(c) || (U_GET_GC_MASK(icu(c)) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0 ||
         u_hasBinaryProperty(icu(c), UCHAR_JOIN_CONTROL) != 0;
}

bool is_invisible(char32_t c) {
  // Controls, format characters and line and paragraph separators. An ordinary blank is a space
  // separator and does not count.
  return (U_GET_GC_MASK(icu(c)) & (U_GC_CC_MASK | U_GC_CF_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK)) != 0;
}

std::string escape_controls(std::string_view text, std::string_view kept) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Printable ASCII skips the decoder; 0x7f is left out because it is a control character.
    if (byte >= 0x20 && byte < 0x7f) {
      out += text[i++];
      continue;
    }
    const Decoded d = decode_at(text, i);
    if (!d.valid) {
      // Malformed input becomes the replacement character, whatever kept holds.
      append_utf8(out, kReplacement);
    } else if (is_invisible(d.code_point) && (byte >= 0x80 || kept.find(text[i]) == std::string_view::npos)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(d.code_point));
    } else {
      out.append(text, i, d.length);
    }
    i += d.length;
  }
  return out;
}

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto d = decode_at(text, i);
    // Malformed bytes count as content and stop the trimming.
    if (!d.valid || !is_white_space(d.code_point)) break;
    i += d.length;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  // An ASCII byte is a character of its own even after a broken sequence, so
  // one that is no space ends the text as it is.
  if (!text.empty() && static_cast<unsigned char>(text.back()) < 0x80 &&
      !is_white_space(static_cast<unsigned char>(text.back()))) {
    return text;
  }
  // Walk forward so that multi-byte characters are never split; remember
  // where the last non-space character ended.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto d = decode_at(text, i);
    i += d.length;
    // For "a b " end goes 1, 1, 3, 3, leaving "a b"; text made up of spaces leaves 0 and an empty
    // view.
    if (!d.valid || !is_white_space(d.code_point)) end = i;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace qel_base::unicode
