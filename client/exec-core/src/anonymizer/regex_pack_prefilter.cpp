// The quick test before a SECRET search: most texts hold none of the words
// that every alternative of SECRET needs, and are not searched at all.
#include <cstdint>
#include <qel_base/unicode.hpp>

#include "qel_exec_core/anonymizer/regex_pack.hpp"

namespace qel_exec_core::anonymizer::regex_pack {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

using qel_base::unicode::ascii_word_at;

// "пароль" at `at` in any letter case.
bool parol_at(std::string_view text, std::size_t at) {
  static constexpr std::uint32_t kParol[] = {0x43F, 0x430, 0x440, 0x43E, 0x43B, 0x44C};
  for (const std::uint32_t expected : kParol) {
    if (at >= text.size()) return false;
    const qel_base::unicode::Decoded d = qel_base::unicode::decode_at(text, at);
    std::uint32_t c = d.code_point;
    if (c >= 0x410 && c <= 0x42F) c += 0x20;
    if (c != expected || d.length == 0) return false;
    at += d.length;
  }
  return true;
}

}  // namespace

bool may_hold_secret(std::string_view text) {
  const std::size_t n = text.size();
  bool ascii = true;
  for (std::size_t i = 0; i < n; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      ascii = false;
      const auto next = i + 1 < n ? static_cast<unsigned char>(text[i + 1]) : 0;
      // п or П; ſ (U+017F) and K (U+212A), which caseless matching takes for s and k.
      if (byte == 0xD0 && (next == 0xBF || next == 0x9F) && parol_at(text, i)) return true;
      if (byte == 0xC5 && next == 0xBF) return true;
      if (byte == 0xE2 && next == 0x84 && i + 2 < n && static_cast<unsigned char>(text[i + 2]) == 0xAA) return true;
      continue;
    }
    switch (ascii_lower(text[i])) {
      case 'p':
        if (ascii_word_at(text, i, "pass") || ascii_word_at(text, i, "pwd")) return true;
        break;
      case 's':
        if (ascii_word_at(text, i, "secret")) return true;
        break;
      case '/':
        if (i + 1 < n && ascii_lower(text[i + 1]) == 'p') return true;
        break;
      case ':':
        if (ascii_word_at(text, i, "://")) return true;
        break;
      case 'a':
        if (ascii_word_at(text, i, "authorization")) return true;
        break;
      case 'i':
        if (ascii_word_at(text, i, "identified")) return true;
        break;
      case 'b':
        if (ascii_word_at(text, i, "bearer")) return true;
        break;
      default: break;
    }
  }
  // Text that is not UTF-8 goes to the search, which gives up on it; ASCII
  // always is.
  return !ascii && !qel_base::unicode::is_valid_utf8(text);
}

}  // namespace qel_exec_core::anonymizer::regex_pack
