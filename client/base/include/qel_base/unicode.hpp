// Unicode text helpers over ICU. Strings are UTF-8 unless their type says
// otherwise; ill-formed input is handled the "lossy" way, one U+FFFD (or one
// untouched byte run, where noted) per maximal ill-formed subsequence.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qel_base::unicode {

inline constexpr char32_t kReplacement = U'\uFFFD';

struct Decoded {
  char32_t code_point = kReplacement;  // U+FFFD when not valid
  std::size_t length = 1;              // bytes taken, at least 1
  bool valid = false;
};

// Decodes the character that starts at byte `offset` (< text.size()).
Decoded decode_at(std::string_view text, std::size_t offset);

bool is_valid_utf8(std::string_view text);

// Number of Unicode scalar values; each ill-formed subsequence counts as one.
std::size_t count_scalars(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);

std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);

// The bytes as they are when they are UTF-8, else read as Windows-1251: the
// code page in which the programs of a Russian Windows (1C's among them)
// write.
std::string utf8_or_cp1251(std::string_view bytes);

// The single-byte code pages a Windows program may write text in: its ANSI
// page and its console's OEM page in Russian, KOI8-R, and Latin-1 (ISO and
// Windows).
enum class CodePage { Windows1251, Cp866, Koi8R, Latin1, Windows1252 };

// The bytes read in `page`; a byte the page leaves unmapped becomes U+FFFD.
std::string from_code_page(std::string_view bytes, CodePage page);

// The UTF-8 text written in `page`; none when it holds a character the page
// cannot write, or is no UTF-8.
std::optional<std::string> to_code_page(std::string_view text, CodePage page);

// Full lower-case mapping of each character on its own (no context, no
// locale): U+0130 becomes "i\u0307", a capital sigma always "σ". Ill-formed
// bytes are copied unchanged.
std::string to_lower(std::string_view text);
// Full upper-case mapping in the root locale ("ß" becomes "SS").
std::string to_upper(std::string_view text);
// Whether `lower_word` (lower-case ASCII) stands at byte `at`, ASCII letter
// case ignored: the quick word tests before a search. Inline, since those
// tests call it at nearly every byte of a large text.
inline bool ascii_word_at(std::string_view text, std::size_t at, std::string_view lower_word) {
  if (at > text.size() || text.size() - at < lower_word.size()) return false;
  for (std::size_t i = 0; i < lower_word.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// Characters with the White_Space property.
bool is_white_space(char32_t c);
// Alphabetic property.
bool is_alphabetic(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);
// What \w matches in Unicode regular expressions: Alphabetic, marks, decimal
// digits, connector punctuation and Join_Control.
bool is_word_char(char32_t c);
// General category Cc, Cf, Zl or Zp: controls, format characters (the
// bidirectional marks and isolates among them) and line and paragraph
// separators, which show nothing or change how the text around them reads.
bool is_invisible(char32_t c);

// The longest start of the text of at most `max_bytes` bytes that does not
// end inside a UTF-8 sequence.
std::string_view prefix_at_boundary(std::string_view text, std::size_t max_bytes);

// Every `is_invisible` character written `\u{hex}` (lower-case digits), so
// that a line read on a terminal or by a text tool carries none raw, except
// the ASCII ones listed in `kept`; ill-formed bytes become U+FFFD.
std::string escape_controls(std::string_view text, std::string_view kept = {});

// Strip White_Space characters at the ends.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

}  // namespace qel_base::unicode
