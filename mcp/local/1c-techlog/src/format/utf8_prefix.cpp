#include "format/utf8_prefix.hpp"

#include <cstdint>
#include <cstring>

#include <qel_base/unicode.hpp>

namespace qel_techlog_server::format {

std::size_t valid_utf8_prefix(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // Most of a log is ASCII: step over it eight bytes at a time.
    if (text.size() - at >= 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        at += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    // Cyrillic is two bytes a character: check those here, the rest in base.
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead >= 0xC2 && lead <= 0xDF && at + 1 < text.size() &&
        (static_cast<unsigned char>(text[at + 1]) & 0xC0) == 0x80) {
      at += 2;
      continue;
    }
    const auto decoded = qel_base::unicode::decode_at(text, at);
    if (!decoded.valid) return at;
    at += decoded.length;
  }
  return at;
}

}  // namespace qel_techlog_server::format
