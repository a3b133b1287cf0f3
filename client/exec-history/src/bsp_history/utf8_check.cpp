/*
 * Finds the first place where a text stops being valid UTF-8, or nothing if it is valid or empty.
 * The lead byte fixes the sequence length and the range of the second byte, and the remaining
 * bytes are then checked against that.
 */
#include "bsp_history/utf8_check.hpp"

#include <fmt/format.h>

namespace qel_exec_history::bsp_history::reader {

namespace {

struct Lead {
  std::size_t length;
  unsigned char low;   // allowed range of the second byte
  unsigned char high;
};

// 0xED must be tested before the wider range that contains it. The narrowed ranges refuse overlong
// forms after 0xE0 and 0xF0, surrogates after 0xED and values above U+10FFFF after 0xF4.
std::optional<Lead> lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return Lead{2, 0x80, 0xBF};
  if (b == 0xE0) return Lead{3, 0xA0, 0xBF};
  if (b == 0xED) return Lead{3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return Lead{3, 0x80, 0xBF};
  if (b == 0xF0) return Lead{4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return Lead{4, 0x80, 0xBF};
  if (b == 0xF4) return Lead{4, 0x80, 0x8F};
  return std::nullopt;
}

}  // namespace

std::string Utf8Fault::text() const {
  if (incomplete_at_end) return fmt::format("incomplete utf-8 byte sequence from index {}", index);
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", length, index);
}

std::optional<Utf8Fault> check_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const auto lead = lead_of(b);
    if (!lead) return Utf8Fault{false, i, 1};
    for (std::size_t k = 1; k < lead->length; ++k) {
      // The letter a followed by E2 82 ends here as incomplete from index 1; with 41 after them it
      // is invalid from index 1 with length 2.
      if (i + k >= bytes.size()) return Utf8Fault{true, i, 0};
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      const unsigned char low = k == 1 ? lead->low : 0x80;
      const unsigned char high = k == 1 ? lead->high : 0xBF;
      if (c < low || c > high) return Utf8Fault{false, i, k};
    }
    i += lead->length;
  }
  return std::nullopt;
}

}  // namespace qel_exec_history::bsp_history::reader
