#include "format/utf8_prefix.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include <qel_base/unicode.hpp>

namespace qel_techlog_server::format {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Sixteen bytes of ASCII and two-byte characters, as Russian log text is;
// bit i of each mask stands for byte i. `carry`: the block before ended in a
// lead byte, so this one must begin with its continuation; on success it
// tells the same of this block.
bool ascii_or_two_byte16(const char* at, bool& carry) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
  if (high == 0) return !carry;
  // As signed bytes, continuations 80-BF are -128..-65 and the leads C2-DF
  // of two-byte characters -62..-33.
  const auto continuations = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(-64))));
  const auto leads = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(-63)) & _mm_cmplt_epi8(bytes, _mm_set1_epi8(-32))));
  // C0, C1 and the leads of longer characters go the long way.
  if ((high & ~(continuations | leads)) != 0) return false;
  // Each lead is followed by exactly one continuation, the next byte.
  if (continuations != (((leads << 1) | (carry ? 1U : 0U)) & 0xFFFFU)) return false;
  carry = (leads >> 15) != 0;
  return true;
}

// The last bytes of a text, fewer than a block, checked as one block padded
// with ASCII: a lead cut by the end then lacks its continuation.
bool short_tail_valid(std::string_view tail) {
  char block[16] = {};
  std::memcpy(block, tail.data(), tail.size());
  bool carry = false;
  return ascii_or_two_byte16(block, carry);
}

// One character at `at`, or none when it is not UTF-8: its length.
std::size_t character_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF && at + 1 < text.size() && continuation(text[at + 1])) return 2;
  const auto decoded = qel_base::unicode::decode_at(text, at);
  return decoded.valid ? decoded.length : 0;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view text) {
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size) {
    // Most of a log is ASCII and Cyrillic: step over them sixteen bytes at a time.
    bool carry = false;
    while (size - at >= 16 && ascii_or_two_byte16(text.data() + at, carry)) at += 16;
    if (!carry && size - at < 16 && short_tail_valid(text.substr(at))) return size;
    // Back to the lead of a character the blocks cut, then character by
    // character past the block that did not fit, before trying blocks anew.
    if (carry) --at;
    const std::size_t stop = std::min(size, at + 16);
    while (at < stop) {
      const std::size_t length = character_at(text, at);
      if (length == 0) return at;
      at += length;
    }
  }
  return at;
}

}  // namespace qel_techlog_server::format
