#include "format/utf8_prefix.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include <qel_base/unicode.hpp>

namespace qel_techlog_server::format {

namespace {

constexpr std::uint64_t high_bits = 0x8080808080808080ULL;

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

static_assert(std::endian::native == std::endian::little, "the lanes below read the first byte as the lowest");

// Eight bytes of ASCII and two-byte characters, as Russian log text is, each
// lane's flag in its high bit. `carry`: the word before ended in a lead byte,
// so this one must begin with its continuation; on success it tells the same
// of this word.
bool ascii_or_two_byte8(const char* at, bool& carry) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  const std::uint64_t high = word & high_bits;
  const std::uint64_t bit6 = (word << 1) & high_bits;
  const std::uint64_t bit5 = (word << 2) & high_bits;
  // Leads of three or four bytes, and bytes that lead nothing, go the long way.
  if ((high & bit6 & bit5) != 0) return false;
  const std::uint64_t leads = high & bit6;
  const std::uint64_t continuations = high & ~bit6;
  // C0 and C1 would be overlong: a lead needs one of its bits 1-4.
  const std::uint64_t payload = word & 0x1E1E1E1E1E1E1E1EULL;
  const std::uint64_t has_payload = (payload + 0x7F7F7F7F7F7F7F7FULL) & high_bits;
  if ((leads & ~has_payload) != 0) return false;
  // Each lead is followed by exactly one continuation, the next byte.
  if (continuations != ((leads << 8) | (carry ? 0x80U : 0U))) return false;
  carry = (leads >> 56) != 0;
  return true;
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
    // Most of a log is ASCII and Cyrillic: step over them eight bytes at a time.
    bool carry = false;
    while (size - at >= 8 && ascii_or_two_byte8(text.data() + at, carry)) at += 8;
    // Back to the lead of a character the words cut, then character by
    // character past the word that did not fit, before trying words anew.
    if (carry) --at;
    const std::size_t stop = std::min(size, at + 8);
    while (at < stop) {
      const std::size_t length = character_at(text, at);
      if (length == 0) return at;
      at += length;
    }
  }
  return at;
}

}  // namespace qel_techlog_server::format
