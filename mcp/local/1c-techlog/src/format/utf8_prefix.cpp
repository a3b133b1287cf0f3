#include "format/utf8_prefix.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include <qel_base/unicode.hpp>

namespace qel_techlog_server::format {

namespace {

constexpr std::uint64_t high_bits = 0x8080808080808080ULL;

bool ascii16(const char* at) {
  std::uint64_t a, b;
  std::memcpy(&a, at, sizeof a);
  std::memcpy(&b, at + sizeof a, sizeof b);
  return ((a | b) & high_bits) == 0;
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Four two-byte characters in a row, as Cyrillic text is: each lead byte
// 110xxxxx but not C0 or C1 (bits 1-4 not all zero), each next byte 10xxxxxx.
static_assert(std::endian::native == std::endian::little, "the lanes below read the first byte as the lowest");

bool two_byte4(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if ((word & 0xC0E0C0E0C0E0C0E0ULL) != 0x80C080C080C080C0ULL) return false;
  const std::uint64_t bits = word & 0x001E001E001E001EULL;
  constexpr std::uint64_t ones = 0x0001000100010001ULL, tops = 0x8000800080008000ULL;
  return ((bits - ones) & ~bits & tops) == 0;  // no lane without those bits
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view text) {
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size) {
    // Most of a log is ASCII: step over it sixteen bytes at a time.
    while (size - at >= 16 && ascii16(text.data() + at)) at += 16;
    // Then character by character for as long again, before trying ASCII words anew.
    const std::size_t stop = std::min(size, at + 16);
    while (at < stop) {
      const auto lead = static_cast<unsigned char>(text[at]);
      if (lead < 0x80) {
        ++at;
        continue;
      }
      // Cyrillic is two bytes a character: check those here, the rest in base.
      if (size - at >= 8 && two_byte4(text.data() + at)) {
        at += 8;
        continue;
      }
      if (lead >= 0xC2 && lead <= 0xDF && at + 1 < size && continuation(text[at + 1])) {
        at += 2;
        continue;
      }
      const auto decoded = qel_base::unicode::decode_at(text, at);
      if (!decoded.valid) return at;
      at += decoded.length;
    }
  }
  return at;
}

}  // namespace qel_techlog_server::format
