// Searches for any of a few ASCII bytes, eight bytes at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qel_techlog_server::format {

namespace byte_search_detail {

constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;

// The high bit of each lane that holds `byte`, and no other bit.
constexpr std::uint64_t lanes_equal(std::uint64_t word, char byte) {
  const std::uint64_t x = word ^ (0x0101010101010101ULL * static_cast<unsigned char>(byte));
  return ~(((x & low7) + low7) | x | low7);
}

}  // namespace byte_search_detail

// The position of the first of `Bytes` at or after `from`, or the size.
template <char... Bytes>
std::size_t find_any_of(std::string_view text, std::size_t from) {
  static_assert(std::endian::native == std::endian::little, "the first lane is the lowest");
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t at = from;
  for (; at < size && size - at >= 8; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + at, sizeof word);
    const std::uint64_t hits = (byte_search_detail::lanes_equal(word, Bytes) | ...);
    if (hits != 0) return at + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
  }
  for (; at < size; ++at) {
    if (((data[at] == Bytes) || ...)) return at;
  }
  return size;
}

}  // namespace qel_techlog_server::format
