// Hexadecimal text of byte strings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel_base::hex {

// The value of one hex digit of either case, or -1.
constexpr int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two lower-case digits per byte.
std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

// Digits of either case, an even number of them; nothing else.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

// One pass of URL percent-decoding; a "%" without two hex digits stays.
std::string percent_decode(std::string_view text);

}  // namespace qel_base::hex
