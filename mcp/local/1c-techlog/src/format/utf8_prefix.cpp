#include "format/utf8_prefix.hpp"

#include <algorithm>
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

}  // namespace

std::size_t valid_utf8_prefix(std::string_view text) {
  const std::size_t size = text.size();
  std::size_t at = 0;
  while (at < size) {
    // Most of a log is ASCII: step over it sixteen bytes at a time.
    while (size - at >= 16 && ascii16(text.data() + at)) at += 16;
    // Then byte by byte for as long again, before trying whole words anew.
    const std::size_t stop = std::min(size, at + 16);
    while (at < stop) {
      const auto lead = static_cast<unsigned char>(text[at]);
      if (lead < 0x80) {
        ++at;
        continue;
      }
      // Cyrillic is two bytes a character: check those here, the rest in base.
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
