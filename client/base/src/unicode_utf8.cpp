/*
 * Converts text between UTF-8 and UTF-16, and checks, cuts and counts UTF-8; the conversions put
 * U+FFFD where input is broken instead of failing. decode_at does the reading: count_scalars and
 * utf8_to_utf16 walk a text by adding the length it returns, so that length decides how many
 * replacements a broken run yields. append_utf8 is the writing side, used by utf16_to_utf8. No
 * state is kept between calls.
 */
#include "qel_base/unicode.hpp"

#include <simdjson.h>

namespace qel_base::unicode {
namespace {

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

}  // namespace

// Expects offset < text.size(), since the first byte is read before any length check.
Decoded decode_at(std::string_view text, std::size_t offset) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
  const std::size_t avail = text.size() - offset;
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t cp = 0;
  // C0 and C1 could start nothing but overlong forms and F5 upwards would pass U+10FFFF, so they
  // end in the last branch together with stray continuation bytes.
  if (in(b0, 0xC2, 0xDF)) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (in(b0, 0xE0, 0xEF)) {
    need = 2;
    cp = b0 & 0x0F;
    // E0 followed by 80..9F would spell a value below 0x800, which already has a two-byte form.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (in(b0, 0xF0, 0xF4)) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return {};
  }

  for (std::size_t i = 1; i <= need; ++i) {
    // A broken sequence is replaced as far as it was well-formed so far.
    if (i >= avail) return {kReplacement, i, false};
    const unsigned char b = byte(i);
    // Returning i leaves the failing byte for the next call: E2 82 41 fails at i = 2, so two bytes
    // become one U+FFFD and 41 is still read as "A".
    if (i == 1 ? !in(b, lo, hi) : !in(b, 0x80, 0xBF)) return {kReplacement, i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

// simdjson's check takes 64 bytes a step, by the same rules as decode_at.
bool is_valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

std::string_view prefix_at_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte cut off; the size check above keeps it in range. For 61 C3 A9 and
  // a limit of 2 it is A9, a continuation byte, so end drops to 1 and the half character goes.
  std::size_t end = max_bytes;
  // At most three continuation bytes follow the lead byte of a sequence.
  for (std::size_t back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
  return text.substr(0, end);
}

std::size_t count_scalars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) i += decode_at(text, i).length;
  return n;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, u);  // a lone surrogate becomes U+FFFD there
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto d = decode_at(text, i);
    i += d.length;
    if (d.code_point >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((d.code_point - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((d.code_point - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(d.code_point));
    }
  }
  return out;
}

}  // namespace qel_base::unicode
