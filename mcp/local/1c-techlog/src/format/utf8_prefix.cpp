#include "format/utf8_prefix.hpp"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <qel_base/unicode.hpp>

namespace qel_techlog_server::format {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Sixteen bytes of ASCII and two-byte characters, as Russian log text is;
// bit i of each mask stands for byte i. `carry`: the block before ended in a
// lead byte, so this one must begin with its continuation; on success it
// tells the same of this block. Inlined: it runs once per sixteen bytes.
[[gnu::always_inline]] inline bool ascii_or_two_byte16(const char* at, bool& carry) {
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

// Sixty-four bytes with no high bit: plain ASCII, the most of a log.
[[gnu::always_inline]] inline bool ascii64(const char* at) {
  const auto* blocks = reinterpret_cast<const __m128i*>(at);
  const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(blocks), _mm_loadu_si128(blocks + 1)),
                                   _mm_or_si128(_mm_loadu_si128(blocks + 2), _mm_loadu_si128(blocks + 3)));
  return _mm_movemask_epi8(any) == 0;
}

// As `ascii_or_two_byte16`, thirty-two bytes at a time, while they pass:
// gives where the first block that does not pass, or the last whole
// block, begins. Only called where the processor has AVX2.
[[gnu::target("avx2")]] std::size_t ascii_or_two_byte_run32(const char* data, std::size_t size, std::size_t at,
                                                            bool& carry) {
  for (; size - at >= 32; at += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
    const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
    if (high == 0) {
      if (carry) return at;
      continue;
    }
    const auto continuations =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(-64), bytes)));
    const auto leads = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(-63)), _mm256_cmpgt_epi8(_mm256_set1_epi8(-32), bytes))));
    if ((high & ~(continuations | leads)) != 0) return at;
    if (continuations != ((leads << 1) | (carry ? 1U : 0U))) return at;
    carry = (leads >> 31) != 0;
  }
  return at;
}

// Asked once: the processor does not change under the program, and the
// check may run before the library's own start-up asked.
bool has_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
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
  const bool wide = size >= 32 && has_avx2();
  std::size_t at = 0;
  while (at < size) {
    // Most of a log is ASCII and Cyrillic: step over them sixteen bytes at a time.
    bool carry = false;
    while (true) {
      // A block ending in a lead leaves its continuation to the next block.
      if (!carry) {
        while (size - at >= 64 && ascii64(text.data() + at)) at += 64;
      }
      if (wide) at = ascii_or_two_byte_run32(text.data(), size, at, carry);
      if (size - at < 16 || !ascii_or_two_byte16(text.data() + at, carry)) break;
      at += 16;
    }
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
